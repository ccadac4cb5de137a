// The ways a repository fails on one data archive during an installation, as one table for the
// tests that run a whole installer against a served repository: the server answers an error
// status, asks for credentials nobody gives, cuts the connection or stalls halfway, or the
// archive is altered (its checksum no longer fits) or damaged (its checksum fits and unpacking
// fails). Each row says what standard
// error must hold of it; a test adds what its own program says after it (the page that showed
// the failure).
#ifndef KW_TESTS_COMMON_ARCHIVEFAULTS_H
#define KW_TESTS_COMMON_ARCHIVEFAULTS_H

#include <QString>
#include <QStringList>
#include <QVector>

namespace KwTest {

class HttpTestServer;

struct ArchiveFault
{
    const char *row; // the data row's name
    QString failure; // the key the test passes back to applyArchiveFault()
    bool targetExists; // the target holds the user's files beforehand; false: a new target
    QStringList reasons; // texts standard error must hold
};

// component names the package whose archive breaks; stallSeconds is the stall limit the run
// is given (KITWARDEN_DOWNLOAD_STALL_TIMEOUT). The questions nobody answered are named with the
// answer the program gives in a user's place: downloadAnswer to the failed download,
// retryAnswer to the failed step.
QVector<ArchiveFault> archiveFaults(const QString &component, int stallSeconds,
                                    const QString &downloadAnswer, const QString &retryAnswer);

bool isArchiveFault(const QString &failure);

// Breaks archive, served by server as urlPath, the way failure says; false when it could not
// (or failure is none of the table's).
bool applyArchiveFault(const QString &failure, const QString &archive, HttpTestServer *server,
                       const QString &urlPath);

} // namespace KwTest

#endif // KW_TESTS_COMMON_ARCHIVEFAULTS_H
