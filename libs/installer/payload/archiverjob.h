// ArchiverJob is what ZipJob and UnzipJob have in common: a job that runs an external archiving
// program to its end inside run(), directly or on a thread pool. finished() comes whatever the
// program's exit code, error() when it could not be run.
#ifndef KW_INSTALLER_PAYLOAD_ARCHIVERJOB_H
#define KW_INSTALLER_PAYLOAD_ARCHIVERJOB_H

#include <QObject>
#include <QProcess>
#include <QRunnable>
#include <QStringList>

class ArchiverJob : public QObject, public QRunnable
{
    Q_OBJECT
    Q_DISABLE_COPY(ArchiverJob)

public:
    ~ArchiverJob() override;

Q_SIGNALS:
    void finished();
    void error();

protected:
    ArchiverJob();

    // Runs program with arguments in workingDirectory and returns when it has ended. Its input
    // is closed at once: a question it asks (such as whether to replace a file) gets its
    // default answer instead of waiting forever.
    void runProgram(const QString &program, const QStringList &arguments,
                    const QString &workingDirectory);

    // The program wrote to its standard output; called once more when it has ended, before
    // finished(), so that nothing it wrote is lost. Runs on the thread of run().
    virtual void readStandardOutput(QProcess *process);
};

#endif // KW_INSTALLER_PAYLOAD_ARCHIVERJOB_H
