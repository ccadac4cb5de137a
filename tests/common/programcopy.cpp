#include "common/programcopy.h"

#include "common/testutils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

namespace KwTest {

int runInCopyOfProgram(const char *marker, bool *isCopy, const QByteArray &bundlePayload)
{
    *isCopy = !qEnvironmentVariableIsEmpty(marker);
    if (*isCopy)
        return 0;
    QTemporaryDir dir;
    const QString program = QCoreApplication::applicationFilePath();
    QString folder = dir.path();
    if (!bundlePayload.isEmpty()) {
        folder += QStringLiteral("/Test.app/Contents/MacOS");
        const QString payload = folder + QStringLiteral("/../Resources/installer.dat");
        if (!QDir().mkpath(folder) || !QDir().mkpath(QFileInfo(payload).path())
            || !writeFile(payload, bundlePayload)) {
            qCritical("Cannot write the bundle of the test program.");
            return 1;
        }
    }
    const QString copy = folder + QLatin1Char('/') + QFileInfo(program).fileName();
    if (!dir.isValid() || !QFile::copy(program, copy)) {
        qCritical("Cannot copy the test program.");
        return 1;
    }
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(marker), QStringLiteral("1"));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(copy, QCoreApplication::arguments().mid(1));
    process.waitForFinished(-1);
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : 1;
}

} // namespace KwTest
