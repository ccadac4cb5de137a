// SetupHost: the shell's small console worker. Its static functions print the usage and the
// version texts; an instance carries out one base replacement: it fetches a new base
// executable (a local path or a URL, optionally packed in an archive as ".tempKitwarden"),
// writes it with an empty maintenance-tool payload trailer next to the running executable as
// "<executable>.new", starts that with "--version" and, once it has printed this program's
// version text and ended with exit code 0, puts it in the executable's place in one step,
// keeping the replaced executable as "<executable>.bak". A file that does not show itself so
// (not a program, or another program) is removed again, and the executable stays as it was.
//
// Everything fetched or unpacked goes into a new temporary folder that only this user may
// enter and that is removed when the replacement ends. What a base may be is bounded
// (updater/downloads/downloadlimits.h): a download, or an archive that unpacks, beyond it fails,
// and so does a base that the program's folder has no room for.
#ifndef KW_SETUPHOST_SETUPHOST_H
#define KW_SETUPHOST_SETUPHOST_H

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QFile;

class SetupHost : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(SetupHost)

public:
    explicit SetupHost(QObject *parent = nullptr);
    ~SetupHost() override;

    static void showUsage();
    static void showVersion(const QString &version);

    // arguments: the process's argument list; the source is the entry after the program once
    // "--update-setuphost", "--verbose" and "-v" are taken out. Replaces the running
    // executable (its real path, however it was started). 0 on success, 1 on failure, which
    // is reported as a debug message, 3 when cancel() came before the program was replaced.
    int replaceMaintenanceToolBinary(QStringList arguments);
    // A request to end (an interrupt): the download stops, and the program is not replaced
    // unless the replacement had begun; replaceMaintenanceToolBinary() then gives 3.
    void cancel();

    // Writes destination + ".new": size bytes of base, then the empty payload trailer, with
    // read and execute rights for all and write rights for the user. Throws Pakmor::Error.
    static void writeMaintenanceBinary(const QString &destination, QFile *base, qint64 size);

    // Keeps destination as destination + ".bak" (an older one replaced), then moves source to
    // destination in one step, replacing it. False with a reason in error when either failed,
    // destination as it was.
    static bool deferredRename(const QString &source, const QString &destination,
                               QString *error = nullptr);

private Q_SLOTS:
    void downloadStarted();
    void downloadFinished();
    void downloadAborted(const QString &error);

private:
    class Private;
    std::unique_ptr<Private> d;
};

#endif // KW_SETUPHOST_SETUPHOST_H
