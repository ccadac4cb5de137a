/*
 * Builds the table of archive faults and puts a chosen fault into effect. archiveFaults() fills
 * each row's expected standard-error texts from its arguments. isArchiveFault() rebuilds the table
 * with empty arguments only to match a failure key. applyArchiveFault() takes that key and either
 * rewrites the archive file on disk ("altered", "damaged") or sets the server's answer for urlPath
 * (every other key in the table). A test picks a row, applies its failure key before the run, and
 * then looks for the row's reasons in standard error.
 */
#include "common/archivefaults.h"

#include "common/httptestserver.h"
#include "common/repobuilder.h"
#include "common/testutils.h"

#include <algorithm>

namespace KwTest {

QVector<ArchiveFault> archiveFaults(const QString &component, int stallSeconds,
                                    const QString &downloadAnswer, const QString &retryAnswer)
{
    // The text shared by the five rows whose fault shows up during the transfer itself; the two
    // rows where the archive arrives whole expect other texts instead.
    const QString download
        = QStringLiteral("Download Error (archiveDownloadError, answered %1 without a user)")
              .arg(downloadAnswer);
    return {
        { "HTTP 500 on an archive",
          QStringLiteral("status 500"),
          true,
          { download, QStringLiteral("Internal Server Error") } },
        { "HTTP 404 on an archive, new target",
          QStringLiteral("status 404"),
          false,
          { download, QStringLiteral("Not Found") } },
        // Nobody can give them: no dialog waits, and asking again brings the same answer.
        { "archive asks for credentials",
          QStringLiteral("credentials"),
          true,
          { download, QStringLiteral("Host requires authentication") } },
        { "connection cut in an archive",
          QStringLiteral("cut"),
          true,
          { download, QStringLiteral("closed") } },
        { "transfer stalls in an archive",
          QStringLiteral("stall"),
          true,
          { download, QStringLiteral("No data received for %1 seconds").arg(stallSeconds) } },
        { "archive altered on the server",
          QStringLiteral("altered"),
          true,
          { QStringLiteral("Hash verification of "),
            QStringLiteral("Hash verification failed: the checksum file gives the SHA-1 ") } },
        // Its checksum fits: the archive arrives, and unpacking it fails.
        { "archive damaged",
          QStringLiteral("damaged"),
          true,
          { QStringLiteral("Installer Error (installationErrorWithRetry, answered %1 without a "
                           "user)")
                .arg(retryAnswer),
            QStringLiteral("Error during installation process (%1)").arg(component) } },
    };
}

bool isArchiveFault(const QString &failure)
{
    // Only the failure keys are compared here, so the arguments that fill the texts can be empty.
    const QVector<ArchiveFault> faults = archiveFaults(QString(), 0, QString(), QString());
    return std::any_of(faults.cbegin(), faults.cend(),
                       [&failure](const ArchiveFault &fault) { return fault.failure == failure; });
}

bool applyArchiveFault(const QString &failure, const QString &archive, HttpTestServer *server,
                       const QString &urlPath)
{
    // These two faults rewrite the file on disk and leave the server alone, so the result is the
    // rewrite's own success; server and urlPath are not used for them.
    if (failure == QLatin1String("altered"))
        return RepoBuilder::alterArchive(archive);
    if (failure == QLatin1String("damaged"))
        return RepoBuilder::damageArchive(archive);
    // The server faults replace the answer for urlPath. The credentials one still serves the
    // archive's real bytes, but behind a login, so only the credentials nobody gives make it fail.
    if (failure == QLatin1String("status 500"))
        server->setResponse(urlPath, HttpTestServer::failing(500));
    else if (failure == QLatin1String("status 404"))
        server->setResponse(urlPath, HttpTestServer::failing(404));
    else if (failure == QLatin1String("credentials"))
        server->setResponse(urlPath, HttpTestServer::secured(readFile(archive), "kim", "pw"));
    else if (failure == QLatin1String("cut"))
        server->setResponse(urlPath, HttpTestServer::cutHalfway(archive));
    else if (failure == QLatin1String("stall"))
        server->setResponse(urlPath, HttpTestServer::stallHalfway(archive));
    else
        return false;
    // Setting a server answer cannot fail here; false comes only from a key outside the table.
    return true;
}

} // namespace KwTest
