/*
 * Tests the License operation against an engine of the installer kind whose target is the "target"
 * subfolder of a test folder, both made anew before each test. Performing writes each entry of the
 * "licenses" map, name to text, as a file below "target/Licenses", in a subfolder named after the
 * component when one is set, and undo removes those files and the folders left empty. performed()
 * and recorded() build steps either as they run now or as a record holds them, and
 * undoneAsStored() undoes a step from its arguments and licence map alone.
 * Pakmor::holdsAcceptedLicense is checked against lists of such steps. Refused input, unwritable
 * files and stored forms of older or damaged records are covered as well.
 */
#include "installer/core/licensefiles.h"
#include "installer/core/packagemanagercore.h"
#include "installer/operations/licenseoperation.h"
#include "updater/operations/updateoperation.h"
#include "common/enginefixture.h"
#include "common/testfolder.h"
#include "common/testutils.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

using Pakmor::LicenseOperation;

namespace {

using Licenses = QVariantMap;

} // namespace

class tst_LicenseOperation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The engine is made anew for each test, so a record set up by one test, such as the one
    // undoLeavesSharedFile hands to the engine, never reaches the next.
    void init()
    {
        QVERIFY(m_dir.renew());
        m_core = KwTest::EngineFixture::engine(KwTest::EngineFixture::InstallerMarker,
                                               m_dir.filePath("target"));
    }

    // Resetting deletes the engine, and with it the steps of any record it was given.
    void cleanup() { m_core.reset(); }

    // The License operation of component (none: "") as the component makes it, performed.
    std::unique_ptr<LicenseOperation> performed(const QString &component,
                                                const QVariantMap &licenses)
    {
        // Made on the heap so the caller can keep several steps alive at once and gather them into
        // a record for holdsAcceptedLicense.
        auto op = std::make_unique<LicenseOperation>();
        op->setValue(QStringLiteral("installer"), QVariant::fromValue(m_core.get()));
        op->setValue(QStringLiteral("licenses"), licenses);
        // With an empty component the value stays unset, which gives a step like one made before:
        // its files go straight into "Licenses", as undoLeavesNoFolder expects.
        if (!component.isEmpty())
            op->setValue(QStringLiteral("component"), component);
        // A failed perform gives null and logs its error, so the caller's QVERIFY on the pointer
        // fails with the reason printed.
        if (!op->performOperation()) {
            qWarning().noquote() << op->errorString();
            return nullptr;
        }
        return op;
    }

    // Undone from its stored form alone, as a later run does.
    static bool undoneAsStored(const LicenseOperation &op)
    {
        // The new operation gets no engine and no component value: only the arguments and the
        // licence map carry over, the same as a later run reading a stored record.
        LicenseOperation undo;
        undo.setArguments(op.arguments());
        undo.setValue(QStringLiteral("licenses"), op.value(QStringLiteral("licenses")));
        return undo.undoOperation();
    }

    QString target() const { return m_dir.filePath("target"); }

    void writeAndRemove()
    {
        LicenseOperation op;
        op.setValue(QStringLiteral("installer"), QVariant::fromValue(m_core.get()));
        op.setValue(QStringLiteral("licenses"),
                    QVariantMap { { QStringLiteral("b.txt"), QStringLiteral("licence b") },
                                  { QStringLiteral("a.txt"), QStringLiteral("licence a\n") } });
        // The map's keys are file names and its values the texts to write.
        QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
        const QString dir = m_dir.filePath("target/Licenses");
        // With no component the arguments hold only the licence folder, and that folder is all
        // undo has to go on.
        QCOMPARE(op.arguments(), QStringList(dir));
        // Texts are written unchanged: the trailing newline of a.txt is still there.
        QCOMPARE(KwTest::readFile(dir + "/a.txt"), QByteArray("licence a\n"));
        QCOMPARE(KwTest::readFile(dir + "/b.txt"), QByteArray("licence b"));

        // Undo works from the stored form alone.
        LicenseOperation undo;
        undo.setArguments(op.arguments());
        undo.setValue(QStringLiteral("licenses"), op.value(QStringLiteral("licenses")));
        // Undo is done by a second operation that never saw the perform, to show the stored form
        // is enough.
        QVERIFY(undo.undoOperation());
        QCOMPARE(undo.error(), 0);
        // Undo removes the files and the "Licenses" folder they leave empty, but not "target"
        // above it.
        QVERIFY(!QFileInfo::exists(dir));
        QVERIFY(QFileInfo::exists(m_dir.filePath("target")));
    }

    void undoKeepsOtherFiles()
    {
        LicenseOperation op;
        op.setValue(QStringLiteral("installer"), QVariant::fromValue(m_core.get()));
        op.setValue(QStringLiteral("licenses"),
                    QVariantMap { { QStringLiteral("a.txt"), QStringLiteral("a") } });
        QVERIFY(op.performOperation());
        const QString dir = m_dir.filePath("target/Licenses");
        // A file that the step did not write keeps "Licenses" from being emptied.
        QVERIFY(KwTest::writeFile(dir + "/mine.txt", "mine"));
        // Undo removes only the names in its own map, so mine.txt and its folder stay.
        QVERIFY(op.undoOperation());
        QVERIFY(!QFileInfo::exists(dir + "/a.txt"));
        QCOMPARE(KwTest::readFile(dir + "/mine.txt"), QByteArray("mine"));
    }

    // Each component's texts are its own: two components whose licence files share a name
    // keep both texts, each accepted as that component's, and removing one leaves the other's.
    void componentsKeepTheirTexts_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("otherText");
        QTest::newRow("another text") << "license.txt"
                                      << "B's terms.\n";
        // Both components accept the very same text, so the check at the end of the test expects
        // kit.base to hold otherText too.
        QTest::newRow("the same text") << "license.txt"
                                       << "A's terms.\n";
        // A name with a folder in it puts that folder inside each component's own folder.
        QTest::newRow("in a folder") << "docs/terms.txt"
                                     << "B's terms.\n";
    }

    void componentsKeepTheirTexts()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, otherText);
        const QString text = QStringLiteral("A's terms.\n");
        // Both components write the same file name, but each into its own folder below "Licenses",
        // so neither write replaces the other's file.
        const auto base = performed("kit.base", Licenses { { fileName, text } });
        QVERIFY(base);
        const auto other = performed("kit.p0", Licenses { { fileName, otherText } });
        QVERIFY(other);
        QList<VexoUpdater::UpdateOperation *> record { base.get(), other.get() };
        QVERIFY(Pakmor::holdsAcceptedLicense(record, "kit.base", fileName, text));
        QVERIFY(Pakmor::holdsAcceptedLicense(record, "kit.p0", fileName, otherText));
        // kit.base's step holds otherText only when it equals its own text: the answer depends on
        // the text, not on which step wrote the file.
        QCOMPARE(Pakmor::holdsAcceptedLicense(record, "kit.base", fileName, otherText),
                 otherText == text);
        // kit.p0's file went into Licenses/kit.p0, so kit.base's file still holds A's terms.
        QCOMPARE(KwTest::readFile(target() + "/Licenses/kit.base/" + fileName), text.toUtf8());

        QVERIFY(undoneAsStored(*other));
        // The undone step is taken out of the record by hand. After that, kit.p0 holds nothing and
        // its folder is gone, while kit.base's texts remain.
        record.removeOne(other.get());
        QVERIFY(Pakmor::holdsAcceptedLicense(record, "kit.base", fileName, text));
        QVERIFY(!Pakmor::holdsAcceptedLicense(record, "kit.p0", fileName, otherText));
        QVERIFY(!QFileInfo::exists(target() + "/Licenses/kit.p0"));

        QVERIFY(undoneAsStored(*base));
        // Undoing the last step also removes the "Licenses" folder it left empty.
        QVERIFY(!QFileInfo::exists(target() + "/Licenses"));
    }

    // Undo leaves no folder the licence files needed, "Licenses" included, also of a record
    // made before, whose files lie in "Licenses" itself.
    void undoLeavesNoFolder_data()
    {
        QTest::addColumn<QString>("component");
        QTest::addColumn<QString>("fileName");
        QTest::newRow("a record made before, a file in a folder") << ""
                                                                  << "docs/terms.txt";
        QTest::newRow("a component, a file in a folder") << "kit.base"
                                                         << "docs/terms.txt";
        QTest::newRow("a component, two folders deep") << "kit.base"
                                                       << "a/b/terms.txt";
    }

    void undoLeavesNoFolder()
    {
        QFETCH(QString, component);
        QFETCH(QString, fileName);
        // x.txt lies beside the nested name, so undo must remove files at two depths and then each
        // folder that becomes empty, up to and including "Licenses".
        const auto op = performed(component,
                                  Licenses { { fileName, QStringLiteral("terms") },
                                             { QStringLiteral("x.txt"), QStringLiteral("x") } });
        QVERIFY(op);
        // With no component the files lie in Licenses itself; with one they lie in
        // Licenses/<component>.
        const QString folder
            = target() + "/Licenses" + (component.isEmpty() ? QString() : "/" + component);
        QCOMPARE(KwTest::readFile(folder + "/" + fileName), QByteArray("terms"));
        QVERIFY(undoneAsStored(*op));
        QVERIFY(!QFileInfo::exists(target() + "/Licenses"));
        // The target folder is never removed, even though undo empties it.
        QVERIFY(QFileInfo::exists(target()));
    }

    // A License step as the record holds it: of component, made by an installation made
    // before (its files directly in "Licenses") or by this one (in the component's folder).
    std::unique_ptr<LicenseOperation> recorded(const QString &component, bool madeBefore,
                                               const QString &fileName, const QString &text) const
    {
        auto op = std::make_unique<LicenseOperation>();
        const QString folder = target() + QStringLiteral("/Licenses");
        // A step made before stores only the folder, and one made now stores the folder and the
        // component. The component value is set in both cases, so only the arguments tell the two
        // forms apart. Nothing is performed, so no file is written.
        op->setArguments(madeBefore ? QStringList(folder) : QStringList { folder, component });
        op->setValue(QStringLiteral("licenses"), Licenses { { fileName, text } });
        op->setValue(QStringLiteral("component"), component);
        return op;
    }

    // What counts as kit.base's accepted text is what the record's License steps hold: its own
    // steps' texts under any file name, and those of a step made before under the same file
    // name; never another component's, nor what a file in "Licenses" holds.
    void holdsAcceptedLicense_data()
    {
        QTest::addColumn<QString>("component"); // of the one step in the record; none: empty
        QTest::addColumn<bool>("madeBefore");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("held");
        QTest::newRow("its own") << "kit.base" << false << "terms.txt"
                                 << "terms" << true;
        QTest::newRow("its own, the file renamed") << "kit.base" << false << "LICENSE.txt"
                                                   << "terms" << true;
        // Same component and file name but another text: not held, because the text must match in
        // full.
        QTest::newRow("its own, other terms") << "kit.base" << false << "terms.txt"
                                              << "old terms" << false;
        QTest::newRow("made before, its own, the file renamed")
            << "kit.base" << true << "LICENSE.txt"
            << "terms" << true;
        // A step made before has no folder of its own, so a file of that name in "Licenses" counts
        // for kit.base too, even though another component made the step.
        QTest::newRow("made before, another component's") << "kit.p0" << true << "terms.txt"
                                                          << "terms" << true;
        QTest::newRow("made before, another component's under another name")
            << "kit.p0" << true << "other.txt"
            << "terms" << false;
        // A step of kit.p0 in its own folder never counts for kit.base.
        QTest::newRow("another component's") << "kit.p0" << false << "terms.txt"
                                             << "terms" << false;
        QTest::newRow("no step, the files there") << "" << false << ""
                                                  << "" << false;
    }

    void holdsAcceptedLicense()
    {
        QFETCH(QString, component);
        QFETCH(bool, madeBefore);
        QFETCH(QString, fileName);
        QFETCH(QString, text);
        QFETCH(bool, held);
        // A package's files may lie there: they count for nothing.
        QVERIFY(KwTest::writeFile(target() + "/Licenses/kit.base/terms.txt", "terms"));
        QVERIFY(KwTest::writeFile(target() + "/Licenses/terms.txt", "terms"));
        std::unique_ptr<LicenseOperation> step;
        QList<VexoUpdater::UpdateOperation *> record;
        if (!component.isEmpty()) {
            step = recorded(component, madeBefore, fileName, text);
            record.append(step.get());
        }
        // The component, file name and text asked about are always kit.base, "terms.txt" and
        // "terms"; each row only decides what the record holds.
        QCOMPARE(Pakmor::holdsAcceptedLicense(record, "kit.base", "terms.txt", "terms"), held);
        // "term" differs from every text in the table, so it is never held, whatever the record
        // holds.
        QVERIFY(!Pakmor::holdsAcceptedLicense(record, "kit.base", "terms.txt", "term"));
    }

    // The undo of a step made before leaves a file in "Licenses" while another installed
    // component's step made before names it: it is that component's licence too.
    void undoLeavesSharedFile_data()
    {
        QTest::addColumn<QString>("otherFile"); // of kit.p0's step; empty: none
        QTest::addColumn<bool>("otherMadeBefore");
        QTest::addColumn<bool>("kept");
        QTest::newRow("another's step names it") << "license.txt" << true << true;
        QTest::newRow("no other step") << "" << true << false;
        QTest::newRow("another's step names another file") << "other.txt" << true << false;
        QTest::newRow("another's step in its own folder") << "license.txt" << false << false;
    }

    void undoLeavesSharedFile()
    {
        QFETCH(QString, otherFile);
        QFETCH(bool, otherMadeBefore);
        QFETCH(bool, kept);
        const QString file = target() + "/Licenses/license.txt";
        // The file is written by hand because recorded() performs nothing.
        QVERIFY(KwTest::writeFile(file, "terms"));
        auto own = recorded("kit.base", true, "license.txt", "terms");
        // The raw pointer is kept because release() hands the step to the record, which passes to
        // the engine below.
        VexoUpdater::UpdateOperation *const undone = own.get();
        QList<VexoUpdater::UpdateOperation *> record { own.release() };
        if (!otherFile.isEmpty())
            record.append(recorded("kit.p0", otherMadeBefore, otherFile, "terms").release());
        // The engine owns its record's steps.
        m_core = KwTest::EngineFixture::engine(KwTest::EngineFixture::InstallerMarker, target(),
                                               record);
        // Undo looks for the other steps through the engine, so the engine holding the record must
        // be set here, after the record is made.
        undone->setValue(QStringLiteral("installer"), QVariant::fromValue(m_core.get()));
        QVERIFY(undone->undoOperation());
        // The file stays only when kit.p0's step was made before and names the same file; in every
        // other row undo removes it.
        QCOMPARE(QFileInfo::exists(file), kept);
    }

    void performFails_data()
    {
        QTest::addColumn<QVariantMap>("licenses");
        QTest::addColumn<bool>("withEngine");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("component");
        const QVariantMap one { { QStringLiteral("a.txt"), QStringLiteral("a") } };
        // An empty map fails before the engine is even needed.
        QTest::newRow("no licences")
            << QVariantMap() << true << QStringLiteral("No license files found to copy.")
            << QString();
        QTest::newRow("no engine")
            << one << false
            << QStringLiteral("Needed installer object in License operation is empty.")
            << QString();
        // The first name is fine and the second leaves the folder two levels up. The whole step is
        // refused, so even a.txt is not written, as the check on "Licenses" below shows.
        QTest::newRow("parent folder")
            << QVariantMap { { QStringLiteral("a.txt"), QStringLiteral("a") },
                             { QStringLiteral("../../outside.txt"), QStringLiteral("x") } }
            << true
            << QStringLiteral("Refusing the license file name ../../outside.txt: it must name a "
                              "file in the license folder.")
            << QString();
        // An absolute name is refused the same way, whatever folder it points to.
        QTest::newRow("absolute") << QVariantMap { { QStringLiteral("/tmp/abs.txt"),
                                                     QStringLiteral("x") } }
                                  << true
                                  << QStringLiteral("Refusing the license file name /tmp/abs.txt: "
                                                    "it must name a file in the license folder.")
                                  << QString();
        // The component's name becomes a folder: it must stay one below the licence folder.
        QTest::newRow("a component name that leaves the folder")
            << one << true
            << QStringLiteral("Refusing the component name ../.. as the name of its license "
                              "folder.")
            << QStringLiteral("../..");
    }

    void performFails()
    {
        QFETCH(QVariantMap, licenses);
        QFETCH(bool, withEngine);
        QFETCH(QString, error);
        QFETCH(QString, component);
        LicenseOperation op;
        if (withEngine)
            op.setValue(QStringLiteral("installer"), QVariant::fromValue(m_core.get()));
        op.setValue(QStringLiteral("licenses"), licenses);
        if (!component.isEmpty())
            op.setValue(QStringLiteral("component"), component);
        QVERIFY(!op.performOperation());
        // Every row fails with the same code, so only the error text tells the rows apart.
        QCOMPARE(op.error(), 128);
        QCOMPARE(op.errorString(), error);
        // Nothing was written and the arguments stay as they were, so the rollback's undo has
        // nothing to remove.
        QVERIFY(op.arguments().isEmpty());
        QVERIFY(!QFileInfo::exists(m_dir.filePath("target/Licenses")));
        QVERIFY(!QFileInfo::exists(m_dir.filePath("outside.txt")));
        // With a map set, undo of the failed step succeeds. With an empty map it would fail with
        // "No license files found to delete.", as undoOfStoredForms shows.
        if (!licenses.isEmpty())
            QVERIFY(op.undoOperation());
    }

    void cannotWrite()
    {
        // A folder where a licence file should go cannot be opened for writing: the files
        // before it stay, and undo removes them.
        const QString dir = m_dir.filePath("target/Licenses");
        // mkpath makes b.txt a folder, so opening it as a file fails. a.txt sorts first in the map
        // and is written before the failure.
        QVERIFY(QDir().mkpath(dir + "/b.txt"));
        LicenseOperation op;
        op.setValue(QStringLiteral("installer"), QVariant::fromValue(m_core.get()));
        op.setValue(QStringLiteral("licenses"),
                    QVariantMap { { QStringLiteral("a.txt"), QStringLiteral("a") },
                                  { QStringLiteral("b.txt"), QStringLiteral("b") } });
        QVERIFY(!op.performOperation());
        QCOMPARE(op.error(), 128);
        QCOMPARE(op.errorString(),
                 QStringLiteral("Can not write license file: %1.").arg(dir + "/b.txt"));
        // The file written before the failure is not removed by the failed perform; it is left for
        // undo.
        QCOMPARE(KwTest::readFile(dir + "/a.txt"), QByteArray("a"));
        QVERIFY(op.undoOperation());
        QVERIFY(!QFileInfo::exists(dir + "/a.txt"));
        // Undo removes only files, so the folder at b.txt stays, and "Licenses" with it.
        QVERIFY(QFileInfo(dir + "/b.txt").isDir());
    }

    // Stored operations of older or damaged records: undo never takes the names relative to
    // a folder it does not know, and never removes names that leave the licence folder.
    void undoOfStoredForms_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QVariantMap>("licenses");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QStringList>("kept"); // below the test folder
        // An empty map makes undo fail with an error text, and nothing is removed.
        QTest::newRow("no licences")
            << QStringList("LIC") << QVariantMap() << false << QStringList { "lic/a.txt" };
        // With no folder argument, undo still returns true but takes "a.txt" relative to no
        // folder, so lic/a.txt stays.
        QTest::newRow("no folder")
            << QStringList() << QVariantMap { { QStringLiteral("a.txt"), QString() } } << true
            << QStringList { "lic/a.txt" };
        QTest::newRow("empty folder")
            << QStringList(QString()) << QVariantMap { { QStringLiteral("a.txt"), QString() } }
            << true << QStringList { "lic/a.txt" };
        // Undo still returns true, but "../victim.txt" would reach the test folder, so it is
        // skipped. The kept list checks only victim.txt.
        QTest::newRow("name leaves the folder")
            << QStringList("LIC")
            << QVariantMap { { QStringLiteral("a.txt"), QString() },
                             { QStringLiteral("../victim.txt"), QString() } }
            << true << QStringList { "victim.txt" };
    }

    void undoOfStoredForms()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QVariantMap, licenses);
        QFETCH(bool, result);
        QFETCH(QStringList, kept);
        QVERIFY(KwTest::writeFile(m_dir.filePath("lic/a.txt"), "a"));
        QVERIFY(KwTest::writeFile(m_dir.filePath("victim.txt"), "v"));
        // "LIC" stands for the licence folder of this test, which is made after the table.
        arguments.replaceInStrings(QStringLiteral("LIC"), m_dir.filePath("lic"));
        LicenseOperation op;
        op.setArguments(arguments);
        op.setValue(QStringLiteral("licenses"), licenses);
        // The error text is compared only when undo fails.
        QCOMPARE(op.undoOperation(), result);
        if (!result)
            QCOMPARE(op.errorString(), QStringLiteral("No license files found to delete."));
        for (const QString &file : kept)
            QVERIFY2(QFileInfo::exists(m_dir.filePath(file)), qPrintable(file));
    }

private:
    KwTest::TestFolder m_dir;
    // Steps reach the engine through their "installer" value; undoLeavesSharedFile replaces it
    // with an engine that holds a record.
    std::unique_ptr<Pakmor::PackageManagerCore> m_core;
};

QTEST_MAIN(tst_LicenseOperation)
#include "tst_licenseoperation.moc"
