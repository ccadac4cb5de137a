/*
 * Reruns the test program from a copy in a temporary folder, so that a removal deleting the
 * running program and the files beside it hits the copy. An environment variable tells the copy
 * apart from the original, which only waits and passes on the exit code.
 */
#include "common/programcopy.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

namespace KwTest {

int runInCopyOfProgram(const char *marker, bool *isCopy)
{
    *isCopy = !qEnvironmentVariableIsEmpty(marker);
    if (*isCopy)
        return 0;
    QTemporaryDir dir;
    const QString program = QCoreApplication::applicationFilePath();
    const QString copy = dir.filePath(QFileInfo(program).fileName());
    if (!dir.isValid() || !QFile::copy(program, copy)) {
        qCritical("Cannot copy the test program.");
        return 1;
    }
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(marker), QStringLiteral("1"));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    // Output is forwarded, so the copy's test log appears as the original's.
    process.start(copy, QCoreApplication::arguments().mid(1));
    process.waitForFinished(-1);
    // A crash gives 1 instead of an exit code that means nothing after an abnormal end.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : 1;
}

} // namespace KwTest
