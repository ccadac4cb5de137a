// The built setuphost program where the tests run it as a user would: its path, a name of its
// own for a test, the demo kit's bundle around it, the demo's control scripts, and what an
// installation's record lists afterwards. common/installerrun.h runs it.
#ifndef KW_TESTS_SETUPHOST_SETUPHOSTRUN_H
#define KW_TESTS_SETUPHOST_SETUPHOSTRUN_H

#include "common/demokit.h"
#include "common/httptestserver.h"
#include "common/installerrun.h"
#include "updater/files/fileaccess.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QString>

namespace KwTest {

inline QString setupHostPath()
{
    return QStringLiteral(KW_SETUPHOST);
}

// A second name for the built program at path (a copy where no link can be made). The run-once
// rule and the base replacement go by the executable's path, so every test that needs its own
// instance, or replaces the program, runs such a name.
inline bool linkSetupHost(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (FileAccess::createHardLink(setupHostPath(), path))
        return true;
    return QFile::copy(setupHostPath(), path);
}

// Writes the demo kit into folder as options say and places the built program in its bundle;
// returns the installer's executable, or an empty text (with a warning) when anything failed.
inline QString writeDemoKitBundle(const QString &folder, const DemoKitOptions &options)
{
    QString error;
    if (writeDemoKit(folder, options, &error).isEmpty()) {
        qWarning().noquote() << error;
        return QString();
    }
    const QString program = folder + QStringLiteral("/DemoKit.app/Contents/MacOS/DemoKit");
    QFile::remove(program);
    return linkSetupHost(program) ? program : QString();
}

// The same with the kit's repository served by server under "/repository".
inline QString writeDemoKitInstaller(const QString &folder, DemoKitOptions options,
                                     HttpTestServer *server)
{
    options.url = server->url(QStringLiteral("/repository"));
    const QString program = writeDemoKitBundle(folder, options);
    if (!program.isEmpty())
        server->serveFolder(QStringLiteral("/repository"), folder + QStringLiteral("/repository"));
    return program;
}

// A new base for "--update-setuphost" as small as a test wants it: a script that prints this
// program's version text, as a later build of the program does, and ends before the trailer the
// replacement appends.
inline QByteArray newBaseScript()
{
    return "#!/bin/sh\n"
           "echo 'Installer creation time: 2026-03-01 - 10:00:00'\n"
           "echo 'Brix Version: \"1.1.0\", Installer base SHA1: \"0badc0d\", Build date: \"Mar 1 "
           "2026\".'\n"
           "exit 0\n";
}

// The path of a control script in demo/ (install.qs, maintain.qs).
inline QString demoScript(const QString &name)
{
    return QStringLiteral(KW_SOURCE_DIR "/demo/") + name;
}

// Name -> version of every component that the components.xml of the installation in target
// records.
inline QMap<QString, QString> installedComponents(const QString &target)
{
    QMap<QString, QString> result;
    QFile file(target + QStringLiteral("/components.xml"));
    if (!file.open(QIODevice::ReadOnly))
        return result;
    const QString text = QString::fromUtf8(file.readAll());
    static const QRegularExpression package(
        QStringLiteral("<Package>.*?<Name>([^<]*)</Name>.*?<Version>([^<]*)</Version>"),
        QRegularExpression::DotMatchesEverythingOption);
    QRegularExpressionMatchIterator it = package.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        result.insert(match.captured(1), match.captured(2));
    }
    return result;
}

} // namespace KwTest

#endif // KW_TESTS_SETUPHOST_SETUPHOSTRUN_H
