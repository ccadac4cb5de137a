/*
 * Checks how a component loads its resources from its metadata folder: translations matched to the
 * German default locale, licence texts with their translated variants, and forms. Each test
 * function writes files into a fresh temporary folder named org.kit, builds a Component on one
 * shared engine core, calls a loader, and checks what the component then holds or the text of the
 * Pakmor::Error it threw. initTestCase must run first, since it fixes the locale and creates the
 * core; init then replaces the folder before every function. Further functions check that resource
 * names cannot lead outside the folder or through links, that forms past the XML and size bounds
 * are refused, and that a package's metadata drives all three loaders.
 */
#include "installer/components/component.h"
#include "installer/core/packagemanagercore.h"
#include "installer/payload/errors.h"
#include "updater/common/untrustedxmlreader.h"
#include "updater/discovery/update.h"
#include "updater/downloads/downloadlimits.h"
#include "common/enginefixture.h"
#include "common/testutils.h"

#include <QTemporaryDir>
#include <QTranslator>
#include <QWidget>
#include <QtTest>

#include <memory>

using Pakmor::Component;
using Pakmor::PackageManagerCore;
using VexoUpdater::MaxFormSize;
using VexoUpdater::MaxXmlAttributes;
using VexoUpdater::MaxXmlDeclarationNesting;

namespace {

// A translation file with no messages: the magic number alone loads.
const QByteArray scQm = QByteArray::fromHex("3cb86418caef9c95cd211cbf60a1bddd");

// Builds a minimal form whose class and top-level widget both carry objectName; the forms test
// shows this is the name the component lists the form under and userInterface finds it by.
QByteArray form(const QString &objectName)
{
    return QStringLiteral("<ui version=\"4.0\"><class>%1</class>"
                          "<widget class=\"QWidget\" name=\"%1\"><property name=\"windowTitle\">"
                          "<string>Page</string></property></widget></ui>")
        .arg(objectName)
        .toUtf8();
}

// Loaded translations are seen only as QTranslator objects among the component's descendants;
// findChildren searches recursively by default.
int translatorCount(const Component &component)
{
    return component.findChildren<QTranslator *>().count();
}

} // namespace

class tst_ComponentResources : public QObject
{
    Q_OBJECT

private:
    // Home path handed to the engine fixture; it lives as long as the test object, like the core
    // built on it.
    QTemporaryDir m_home;
    // Created once in initTestCase and shared by every test function; each Component under test is
    // built on it.
    std::unique_ptr<PackageManagerCore> m_core;
    // Replaced in init, so the previous function's files go with the old directory and each
    // function starts with an empty org.kit folder.
    std::unique_ptr<QTemporaryDir> m_dir;

    // The component's metadata folder, fresh for every test function.
    QString folder() const { return m_dir->filePath(QStringLiteral("org.kit")); }

    // QVERIFY returns only from this helper, so a caller goes on after a failed write, though the
    // test is already marked failed.
    void write(const QString &name, const QByteArray &data)
    {
        QVERIFY(KwTest::writeFile(QDir(folder()).filePath(name), data));
    }

    // A package of a repository whose metadata lies in the test's folder.
    std::unique_ptr<VexoUpdater::Update>
    repositoryPackage(const QHash<QString, QVariant> &data) const
    {
        // The source URL is the parent of org.kit; loadFromRepositoryPackage shows the component
        // takes this directory as its local temp path and reads the package's files from the
        // subfolder named by the package's Name.
        VexoUpdater::UpdateSourceInfo source;
        source.url = QUrl::fromLocalFile(m_dir->path());
        return std::make_unique<VexoUpdater::Update>(nullptr, source, VexoUpdater::PackageUpdate,
                                                     QUrl(), data, 0, 0, QByteArray());
    }

    // Runs call and gives the text of the Pakmor::Error it threw, or "no error".
    template<typename Call> static QString errorOf(Call call)
    {
        // Only Pakmor::Error is caught; any other exception leaves the helper and aborts the test
        // function.
        try {
            call();
        } catch (const Pakmor::Error &e) {
            return e.message();
        }
        // A fixed text rather than an empty string, so a failing QCOMPARE against an expected
        // message shows plainly that nothing was thrown.
        return QStringLiteral("no error");
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // Every locale-dependent choice below, such as de_DE translations or license_de_de files,
        // follows this default, so it must be set before any Component loads.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        // Confirms that the name the loaders match against is exactly de_DE.
        QCOMPARE(QLocale().name(), QStringLiteral("de_DE"));
        m_core
            = KwTest::EngineFixture::engine(KwTest::EngineFixture::InstallerMarker, m_home.path());
    }

    void init()
    {
        // Replacing the pointer destroys the previous QTemporaryDir, which removes that directory
        // with its contents.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        // mkpath creates the org.kit folder inside the new temporary directory.
        QVERIFY(QDir().mkpath(folder()));
    }

    void translations_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("loaded");
        // The file name must begin with the whole locale name, in any letter case; the language
        // alone (de) or another locale does not load, while text after the locale, as in
        // DE_de.kit.qm, is accepted.
        QTest::newRow("de_de.qm") << "de_de.qm" << true;
        QTest::newRow("de_DE.qm") << "de_DE.qm" << true;
        QTest::newRow("DE_de.kit.qm") << "DE_de.kit.qm" << true;
        QTest::newRow("de.qm") << "de.qm" << false;
        QTest::newRow("fr_fr.qm") << "fr_fr.qm" << false;
    }

    void translations()
    {
        QFETCH(QString, file);
        QFETCH(bool, loaded);
        write(file, scQm);
        Component c(m_core.get());
        // The pattern *.qm matches every row's file, so the outcome depends only on the locale in
        // its name.
        c.loadTranslations(QDir(folder()), { QStringLiteral("*.qm") });
        QCOMPARE(translatorCount(c), loaded ? 1 : 0);
    }

    void brokenTranslation()
    {
        // Text that is not a translation: the load must fail rather than skip the file.
        write(QStringLiteral("de_DE.qm"), "not a translation");
        Component c(m_core.get());
        const QString path = QDir(folder()).filePath(QStringLiteral("de_DE.qm"));
        // The pattern * still matches the file; the message names its full path, not the bare file
        // name.
        QCOMPARE(errorOf([&] { c.loadTranslations(QDir(folder()), { QStringLiteral("*") }); }),
                 QStringLiteral("Could not open the requested translation file at %1").arg(path));
        // The translator that failed to load is not kept as a child.
        QCOMPARE(translatorCount(c), 0);
    }

    void licenses_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("read");

        // Each row gives the licence file name asked for, the files present and the one whose text
        // is expected; the translated name puts _de_de before the first dot, as license.en.txt
        // becoming license_de_de.en.txt shows.
        QTest::newRow("translated")
            << "license.txt" << QStringList { "license.txt", "license_de_de.txt" }
            << "license_de_de.txt";
        QTest::newRow("fallback") << "license.txt" << QStringList { "license.txt" }
                                  << "license.txt";
        QTest::newRow("two dots") << "license.en.txt"
                                  << QStringList { "license.en.txt", "license_de_de.en.txt" }
                                  << "license_de_de.en.txt";
        // For a name in a subfolder, the translation is looked for in the component's folder
        // itself, with the subfolder dropped.
        QTest::newRow("subfolder, translated beside")
            << "sub/license.txt" << QStringList { "sub/license.txt", "license_de_de.txt" }
            << "license_de_de.txt";
        // A translation inside the subfolder is not found there, so the untranslated file is read.
        QTest::newRow("subfolder, untranslated")
            << "sub/license.txt" << QStringList { "sub/license.txt", "sub/license_de_de.txt" }
            << "sub/license.txt";
        // Two dots in a row inside a file name are not a parent reference; the file is read as
        // named.
        QTest::newRow("a..b is a name") << "a..b.txt" << QStringList { "a..b.txt" } << "a..b.txt";
    }

    void licenses()
    {
        QFETCH(QString, fileName);
        QFETCH(QStringList, files);
        // Each file holds its own name, so the text read shows which file was chosen; the appended
        // bytes are compared through QString::fromUtf8 below, so the loader must decode them as
        // UTF-8.
        for (const QString &file : qAsConst(files))
            write(file, file.toUtf8() + "\xc3\xa4");

        Component c(m_core.get());
        // The folder is passed as a string ending in a slash.
        c.loadLicenses(folder() + QLatin1Char('/'),
                       { { QStringLiteral("Kit License"), fileName } });
        QFETCH(QString, read);
        const auto licenses = c.licenses();
        // One entry per licence title, whichever file supplied its text.
        QCOMPARE(licenses.keys(), QStringList { "Kit License" });
        // The pair keeps the name asked for, while the text comes from the file actually read.
        QCOMPARE(licenses.value(QStringLiteral("Kit License")),
                 qMakePair(fileName, read + QString::fromUtf8("\xc3\xa4")));
    }

    void missingLicense()
    {
        // The folder holds a file, but not the one named.
        write(QStringLiteral("other.txt"), "other");
        Component c(m_core.get());
        // This message quotes the name as given rather than a full path, and ends with the
        // system's reason.
        QCOMPARE(errorOf([&] {
                     c.loadLicenses(
                         folder() + QLatin1Char('/'),
                         { { QStringLiteral("Kit License"), QStringLiteral("license.txt") } });
                 }),
                 QStringLiteral("Could not open the requested license file at license.txt: "
                                "No such file or directory"));
        // A licence that failed leaves no entry behind.
        QVERIFY(c.licenses().isEmpty());
    }

    // Resource names come from repository metadata: none may make us read outside the
    // component's folder, whether by its spelling or through a link. The folder holds what the
    // repository's archive brought, links included: no link is followed, not even one that
    // stays inside, and not the component's folder itself when it is one.
    void namesLeavingTheFolder_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("linkedFolder"); // the loader is given a link to the folder
        QTest::addColumn<QString>("error");

        // Licence refusals quote the name as given; the link refusal text below is shared by all
        // three kinds, with the kind in %1 and the name in %2.
        const QString licenseText = QStringLiteral(
            "Refusing the license file name %1: it must name a file in the component's "
            "folder.");
        const QString linkText = QStringLiteral("Refusing the %1 file %2: it is read through a "
                                                "link.");
        // The test turns the word SECRET in a row into the absolute path of secret.txt, which is
        // known only once the temporary directory exists.
        QTest::newRow("license, parent")
            << "license"
            << "../secret.txt" << false << licenseText.arg("../secret.txt");
        QTest::newRow("license, deeper parent")
            << "license"
            << "sub/../../secret.txt" << false << licenseText.arg("sub/../../secret.txt");
        QTest::newRow("license, absolute") << "license"
                                           << "SECRET" << false << licenseText.arg("SECRET");
        QTest::newRow("license, link")
            << "license"
            << "link.txt" << false << linkText.arg("license", "link.txt");
        // inside.txt links to license.txt in the same folder and is refused all the same.
        QTest::newRow("license, link inside the folder")
            << "license"
            << "inside.txt" << false << linkText.arg("license", "inside.txt");
        // linked is a link to the temporary directory itself, so a path through it is refused even
        // though secret.txt there is a plain file.
        QTest::newRow("license, linked subfolder")
            << "license"
            << "linked/secret.txt" << false << linkText.arg("license", "linked/secret.txt");
        // With linkedFolder set, the loader gets alias, a link to the component's folder, and even
        // the plain license.txt is refused.
        QTest::newRow("license, linked folder")
            << "license"
            << "license.txt" << true << linkText.arg("license", "license.txt");
        QTest::newRow("translation, parent")
            << "translation"
            << "../*.qm" << false
            << QStringLiteral("Refusing the translation file name ../*.qm: it must name a "
                              "file in the component's folder.");
        QTest::newRow("translation, absolute")
            << "translation"
            << "SECRET" << false
            << QStringLiteral("Refusing the translation file name SECRET: it must name a "
                              "file in the component's folder.");
        // Translation link refusals name the full path under the directory given (FOLDER or
        // ALIAS), whereas licences and forms quote the name.
        QTest::newRow("translation, link")
            << "translation"
            << "de_DE.qm" << false << linkText.arg("translation", "FOLDER/de_DE.qm");
        QTest::newRow("translation, linked folder")
            << "translation"
            << "de_de.real.qm" << true << linkText.arg("translation", "ALIAS/de_de.real.qm");
        QTest::newRow("form, parent") << "form"
                                      << "../*.ui" << false
                                      << QStringLiteral("Refusing the UI file name ../*.ui: it "
                                                        "must name a file in the component's "
                                                        "folder.");
        // Forms are called UI in the messages.
        QTest::newRow("form, link") << "form"
                                    << "page.ui" << false << linkText.arg("UI", "page.ui");
        QTest::newRow("form, linked folder") << "form"
                                             << "form.ui" << true << linkText.arg("UI", "form.ui");
    }

    void namesLeavingTheFolder()
    {
        QFETCH(QString, kind);
        QFETCH(QString, name);
        QFETCH(bool, linkedFolder);
        QFETCH(QString, error);

        // The secret lies beside the component's folder, in reach of "..".
        const QString secret = m_dir->filePath(QStringLiteral("secret.txt"));
        QVERIFY(KwTest::writeFile(secret, "secret"));
        // de_DE.qm and page.ui are real files beside the folder; the folder gets links of the same
        // names pointing at them.
        QVERIFY(KwTest::writeFile(m_dir->filePath(QStringLiteral("de_DE.qm")), scQm));
        QVERIFY(KwTest::writeFile(m_dir->filePath(QStringLiteral("page.ui")), form("Page")));
        QVERIFY(QFile::link(secret, QDir(folder()).filePath(QStringLiteral("link.txt"))));
        QVERIFY(QFile::link(m_dir->filePath(QStringLiteral("de_DE.qm")),
                            QDir(folder()).filePath(QStringLiteral("de_DE.qm"))));
        QVERIFY(QFile::link(m_dir->filePath(QStringLiteral("page.ui")),
                            QDir(folder()).filePath(QStringLiteral("page.ui"))));
        // Plain files inside the folder, so the linked-folder rows would load them if the link on
        // the folder itself were not refused.
        write(QStringLiteral("license.txt"), "terms");
        write(QStringLiteral("de_de.real.qm"), scQm);
        write(QStringLiteral("form.ui"), form(QStringLiteral("Form")));
        QVERIFY(QFile::link(QDir(folder()).filePath(QStringLiteral("license.txt")),
                            QDir(folder()).filePath(QStringLiteral("inside.txt"))));
        // Makes org.kit/linked point back at the temporary directory that holds secret.txt.
        QVERIFY(QFile::link(m_dir->path(), QDir(folder()).filePath(QStringLiteral("linked"))));
        // What a repository's archive may hold in place of the component's folder.
        const QString alias = m_dir->filePath(QStringLiteral("alias"));
        // alias lies beside the folder, in the temporary directory, and points at org.kit.
        QVERIFY(QFile::link(folder(), alias));
        const QString directory = linkedFolder ? alias : folder();
        // The rows cannot know the temporary paths, so their tokens are replaced here in the name
        // and in the expected message alike.
        name.replace(QStringLiteral("SECRET"), secret);
        error.replace(QStringLiteral("SECRET"), secret);
        error.replace(QStringLiteral("FOLDER"), folder());
        error.replace(QStringLiteral("ALIAS"), alias);

        Component c(m_core.get());
        QCOMPARE(errorOf([&] {
                     // Each row drives exactly one loader, chosen by its kind.
                     if (kind == QLatin1String("license"))
                         c.loadLicenses(directory + QLatin1Char('/'), { { "Kit License", name } });
                     else if (kind == QLatin1String("translation"))
                         c.loadTranslations(QDir(directory), { name });
                     else
                         c.loadUserInterfaces(QDir(directory), { name });
                 }),
                 error);
        // After any refusal, nothing of any kind is held: no licence, translator or form.
        QVERIFY(c.licenses().isEmpty());
        QCOMPARE(translatorCount(c), 0);
        QVERIFY(c.userInterfaces().isEmpty());
    }

    // A form is XML from the repository: the form loader gets it only once it was read whole,
    // well-formed and within the bounds, those of the loader's own parser among them; any other
    // is refused with the reason and where (its last character read), and nothing is loaded.
    void formsWithinTheBounds_data()
    {
        QTest::addColumn<QByteArray>("form");
        QTest::addColumn<QString>("refusal"); // what follows "... at page.ui: ", else empty
        QTest::addColumn<QString>("title"); // the inner widget's window title when loaded

        // The form loader's parser compares each attribute of an element with every other and
        // looks prefixes up through all namespace declarations in force; declarations are no
        // attributes for it, so the form loads with many.
        const auto declarations = [](int element, int count) {
            // Declaration names are e<element>n<i>, so no two elements declare the same prefix;
            // declarations(4, 2) gives xmlns:e4n0 and xmlns:e4n1.
            QByteArray text;
            for (int i = 0; i < count; ++i)
                text += " xmlns:e" + QByteArray::number(element) + "n" + QByteArray::number(i)
                    + "=\"u\"";
            return text;
        };
        // Each element but the class the attributes given (ui, page, inner, property, string).
        const auto form = [](const QByteArray &doctype, const QByteArray &title,
                             const QVector<QByteArray> &more = {}) {
            // more.value(i) is empty for a missing index, so a short or empty list leaves those
            // elements with only their own attributes.
            return "<?xml version=\"1.0\"?>" + doctype + "<ui version=\"4.0\"" + more.value(0)
                + "><class>Page</class><widget class=\"QWidget\" name=\"Page\"" + more.value(1)
                + "><widget class=\"QWidget\" name=\"inner\"" + more.value(2)
                + "><property name=\"windowTitle\"" + more.value(3) + "><string" + more.value(4)
                + ">" + title + "</string></property></widget></widget></ui>";
        };
        // Where the reading stopped: the last character of the n-th piece (from the end when n
        // is negative), the form being one line.
        const auto at = [](const QByteArray &text, const QByteArray &piece, int n) {
            // For n > 0 the search starts before the first byte and moves forward; for n < 0 it
            // starts past the last byte and moves back, n times either way.
            int index = n > 0 ? -1 : text.size();
            for (int i = 0; i < qAbs(n); ++i)
                index = n > 0 ? text.indexOf(piece, index + 1) : text.lastIndexOf(piece, index - 1);
            // index + piece.size() is the one-based column of the piece's last byte: a piece &e;
            // found at index 100 gives column 103, its semicolon.
            return QStringLiteral("line 1, column %1: ").arg(index + piece.size());
        };

        // One short entity referenced once is within every bound; the reference is expanded, so
        // the title reads Kit page.
        QTest::newRow("a small document type")
            << form("<!DOCTYPE ui [<!ENTITY kit \"Kit\">]>", "&kit; page") << QString()
            << "Kit page";
        // Each reference counts its entity's text: the 42nd goes past the bound.
        const QByteArray flood
            = form("<!DOCTYPE ui [<!ENTITY e \"" + QByteArray(100000, 'x') + "\">]>",
                   QByteArray("&e;").repeated(50));
        // Forty-one references expand to 4,100,000 characters and forty-two to 4,200,000, while
        // the bound is 4,194,304.
        QTest::newRow("entity flood") << flood
                                      << at(flood, "&e;", 42)
                + "The entity references of the document expand to more than 4194304 characters, "
                  "too many to process (counted where the parser expands them, and anywhere in the "
                  "document type)" << QString();
        // The DOM's parser refuses c (more than 4096 characters) once d is declared; the form
        // loader's parser reads c, and each of the 5,000 references to b (15 KB) brings 1,000
        // characters.
        const QByteArray unreadForDom
            = form("<!DOCTYPE ui [<!ENTITY b \"" + QByteArray(1000, 'b') + "\"><!ENTITY c \""
                       + QByteArray("&b;").repeated(5) + "\"><!ENTITY d \"d\">]>",
                   QByteArray("&b;").repeated(5000));
        // The refusal is placed at the end of the declaration of d.
        QTest::newRow("an entity the DOM's parser refuses")
            << unreadForDom
            << at(unreadForDom, "<!ENTITY d \"d\">", 1)
                + "The XML entity \"c\" expands to a string that is too large to process (5000 "
                  "characters > 4096)"
            << QString();
        // The list would give every string element a 100-character comment attribute; the refusal
        // is placed at the first "> of the form, which closes that list.
        const QByteArray attributeList = form("<!DOCTYPE ui [<!ATTLIST string comment CDATA \""
                                                  + QByteArray(100, 'c') + "\">]>",
                                              "t");
        QTest::newRow("an attribute list") << attributeList
                                           << at(attributeList, "\">", 1)
                + "The document type declares an attribute list, whose defaults the reader of the "
                  "document would give to each element"
                                           << QString();

        // By its refusal text MaxXmlAttributes is 256; that many declarations on the string
        // element still load.
        QTest::newRow("attributes at the bound")
            << form(QByteArray(), "t", { {}, {}, {}, {}, declarations(4, MaxXmlAttributes) })
            << QString() << "t";
        // The reading stops at the attribute's '='.
        const QByteArray attributes
            = form(QByteArray(), "t", { {}, {}, {}, {}, declarations(4, MaxXmlAttributes + 1) });
        // The last = of the whole form belongs to the 257th declaration, because string is the
        // last element given attributes.
        QTest::newRow("one attribute past") << attributes
                                            << at(attributes, "=", -1)
                + "An element of the document has more than 256 attributes, too many to process"
                                            << QString();
        // ui, the pages and the property have attributes of their own besides.
        const QVector<QByteArray> inForce = { declarations(0, 255), declarations(1, 254),
                                              declarations(2, 254), declarations(3, 255) };
        // Counting each element's own attributes, ui, page, inner and property carry 256 each; the
        // declarations in force at string sum to 255 + 254 + 254 + 255 + 6 = 1,024.
        QTest::newRow("namespace declarations in force at the bound")
            << form(QByteArray(), "t", inForce + QVector<QByteArray> { declarations(4, 6) })
            << QString() << "t";
        // A seventh declaration on string makes 1,025; reading stops at the > that closes string's
        // start tag.
        const QByteArray pastInForce
            = form(QByteArray(), "t", inForce + QVector<QByteArray> { declarations(4, 7) });
        QTest::newRow("one namespace declaration past") << pastInForce
                                                        << at(pastInForce, "=\"u\">", -1)
                + "More than 1024 namespace declarations of the document are in force at one "
                  "element, too many to process" << QString();
        // The parser goes one call deeper for each parenthesis open in a declaration, and a
        // form of 200 KB ended the process.
        const auto nested = [](int depth) {
            // nested(2) gives ((a)).
            return QByteArray("(").repeated(depth) + "a" + QByteArray(")").repeated(depth);
        };
        // By its refusal text MaxXmlDeclarationNesting is 1024; that many open parentheses still
        // load.
        QTest::newRow("a document type nested at the bound")
            << form("<!DOCTYPE ui [<!ELEMENT ui " + nested(MaxXmlDeclarationNesting) + ">]>", "t")
            << QString() << "t";
        // No parenthesis comes before this declaration, so the 1025th one in the form is where
        // reading stops.
        const QByteArray deep = form("<!DOCTYPE ui [<!ELEMENT ui " + nested(100000) + ">]>", "t");
        QTest::newRow("a document type nested a hundred thousand deep")
            << deep
            << at(deep, "(", MaxXmlDeclarationNesting + 1)
                + "A declaration of the document type has more than 1024 parentheses open at "
                  "once, too deep to process"
            << QString();
    }

    void formsWithinTheBounds()
    {
        QFETCH(QByteArray, form);
        QFETCH(QString, refusal);
        QFETCH(QString, title);
        write(QStringLiteral("page.ui"), form);
        Component c(m_core.get());
        // Only page.ui is named, so the file written above is the one loaded.
        const QString error
            = errorOf([&] { c.loadUserInterfaces(QDir(folder()), { QStringLiteral("page.ui") }); });
        // A refused form leaves nothing loaded, so the title check is skipped.
        if (!refusal.isEmpty()) {
            QCOMPARE(error, "Could not load the requested UI file at page.ui: " + refusal);
            QVERIFY(c.userInterfaces().isEmpty());
            return;
        }
        QCOMPARE(error, QStringLiteral("no error"));
        // Forms are found by the top-level widget's name, Page, not by file name.
        QWidget *page = c.userInterface(QStringLiteral("Page"));
        QVERIFY(page);
        // The title passed through the form's entities, so it shows what the references expanded
        // to.
        QCOMPARE(page->findChild<QWidget *>(QStringLiteral("inner"))->windowTitle(), title);
    }

    // A form is at most so large: the form loader's widgets and properties cost some forty
    // times their bytes, and a form of 60 MiB took 3 GB. One past is refused before it is read,
    // with its name.
    void formSizeBound_data()
    {
        QTest::addColumn<int>("size");
        // By the refusal text below, MaxFormSize is 1,048,576 bytes.
        QTest::newRow("at the bound") << int(MaxFormSize);
        QTest::newRow("one past") << int(MaxFormSize) + 1;
    }

    void formSizeBound()
    {
        QFETCH(int, size);
        // The form, filled up to the size with a comment.
        QByteArray page = form(QStringLiteral("Page"));
        // The comment adds 7 bytes of markup (<!-- and -->) around the x's; for a size of
        // 1,048,576 and a page of 150 bytes, 1,048,419 x's are inserted.
        page.insert(page.indexOf("<class>"),
                    "<!--" + QByteArray(size - page.size() - 7, 'x') + "-->");
        // Guards the arithmetic, so the form really has the size the row names.
        QCOMPARE(page.size(), size);
        write(QStringLiteral("page.ui"), page);
        Component c(m_core.get());
        const QString error
            = errorOf([&] { c.loadUserInterfaces(QDir(folder()), { QStringLiteral("*.ui") }); });
        if (size <= MaxFormSize) {
            QCOMPARE(error, QStringLiteral("no error"));
            QVERIFY(c.userInterface(QStringLiteral("Page")));
            return;
        }
        // The refusal gives the limit in bytes and no line or column, since no XML was parsed.
        QCOMPARE(error,
                 QStringLiteral("Could not load the requested UI file at page.ui: it is larger "
                                "than 1048576 bytes, more than a form may be."));
        QVERIFY(c.userInterfaces().isEmpty());
    }

    void forms()
    {
        // a.ui and c.ui both define Page, so two of the three forms share a name.
        write(QStringLiteral("a.ui"), form(QStringLiteral("Page")));
        write(QStringLiteral("b.ui"), form(QStringLiteral("Other")));
        write(QStringLiteral("c.ui"), form(QStringLiteral("Page")));
        write(QStringLiteral("notes.txt"), "no form");

        // Held by a unique_ptr so it can be destroyed partway through the test.
        auto c = std::make_unique<Component>(m_core.get());
        c->loadUserInterfaces(QDir(folder()), { QStringLiteral("*.ui") });
        QStringList loaded = c->userInterfaces();
        loaded.sort();
        // The shared name is listed once, and notes.txt is not matched by *.ui; the sort removes
        // any dependence on the order returned.
        QCOMPARE(loaded, (QStringList { "Other", "Page" }));
        QVERIFY(c->userInterface(QStringLiteral("Page")));
        // An unknown name gives a null pointer, not an error.
        QCOMPARE(c->userInterface(QStringLiteral("missing")), nullptr);

        // A widget destroyed elsewhere is gone from the table's answers.
        delete c->userInterface(QStringLiteral("Other"));
        // The widget was deleted directly, not through the component, and the lookup no longer
        // returns it.
        QCOMPARE(c->userInterface(QStringLiteral("Other")), nullptr);

        // The component deletes the forms it still holds.
        QPointer<QWidget> page = c->userInterface(QStringLiteral("Page"));
        // The QPointer turns null when its widget is destroyed, so it shows the deletion done by
        // the component's destructor.
        c.reset();
        QVERIFY(page.isNull());
    }

    void brokenForm()
    {
        // A class the form loader cannot create; the message goes on with the loader's own reason,
        // so only its start is fixed.
        write(QStringLiteral("a.ui"), "<ui version=\"4.0\"><widget class=\"NoSuchClass\"/></ui>");
        Component c(m_core.get());
        const QString error
            = errorOf([&] { c.loadUserInterfaces(QDir(folder()), { QStringLiteral("*.ui") }); });
        QVERIFY2(error.startsWith(QStringLiteral("Could not load the requested UI file at a.ui: ")),
                 qPrintable(error));
        // A failed form is not listed.
        QVERIFY(c.userInterfaces().isEmpty());
    }

    void loadFromRepositoryPackage()
    {
        write(QStringLiteral("page.ui"), form(QStringLiteral("Page")));
        write(QStringLiteral("de_de.qm"), scQm);
        write(QStringLiteral("license.txt"), "terms");

        // fr_fr.qm is listed but never written; the load still succeeds, and only de_de.qm adds a
        // translator. Licenses is a nested hash from title to file name.
        const auto update = repositoryPackage({
            { "Name", "org.kit" },
            { "UserInterfaces", "page.ui" },
            { "Translations", "de_de.qm, fr_fr.qm" },
            { "Licenses", QVariantHash { { "Kit License", "license.txt" } } },
        });
        Component c(m_core.get());
        // One call runs all three loaders from the package's metadata.
        c.loadDataFromPackage(*update);
        // The local temp path is the directory of the source URL, and the resources come from its
        // org.kit subfolder named by Name.
        QCOMPARE(c.localTempPath(), m_dir->path());
        QCOMPARE(c.userInterfaces(), QStringList { "Page" });
        QCOMPARE(translatorCount(c), 1);
        QCOMPARE(c.licenses().value(QStringLiteral("Kit License")),
                 qMakePair(QStringLiteral("license.txt"), QStringLiteral("terms")));
    }

    void loadStopsAtUnreadableResource()
    {
        // A translation that cannot load, next to a licence that could, so the test shows where
        // loading stops.
        write(QStringLiteral("de_de.qm"), "broken");
        write(QStringLiteral("license.txt"), "terms");

        const auto update = repositoryPackage({
            { "Name", "org.kit" },
            { "ForcedInstallation", "true" },
            { "Translations", "de_de.qm" },
            { "Licenses", QVariantHash { { "Kit License", "license.txt" } } },
        });
        Component c(m_core.get());
        // Only the start of the message is fixed; the rest carries the file's path.
        QVERIFY(errorOf([&] {
                    c.loadDataFromPackage(*update);
                }).startsWith(QStringLiteral("Could not open the requested translation")));
        // What came before the failing step stays; the licences after it are not read.
        QVERIFY(c.forcedInstallation());
        QCOMPARE(c.localTempPath(), m_dir->path());
        // No licence is held, because loading stopped at the translation.
        QVERIFY(c.licenses().isEmpty());
    }
};

QTEST_MAIN(tst_ComponentResources)
#include "tst_componentresources.moc"
