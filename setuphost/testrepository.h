// TestRepository checks that a repository answers: it downloads the repository's Updates.xml
// and tells whether the file is well-formed XML, without looking at what it holds. The job is
// reused for one test after the other (setRepository() ends what an earlier test left), so it
// does not delete itself, and it gives up after timeout() when waited for, as a server that
// never answers must not hold the caller. A file that grows beyond maximumSize() is no
// Updates.xml and ends the test as well.
//
// Credentials that the user types into the download's authentication dialog are kept in the
// tested repository, which the caller takes back with repository().
#ifndef KW_SETUPHOST_TESTREPOSITORY_H
#define KW_SETUPHOST_TESTREPOSITORY_H

#include "installer/config/repository.h"
#include "updater/jobs/vexojob.h"

#include <QAuthenticator>

#include <memory>

class TestRepository : public VexoJob
{
    Q_OBJECT
    Q_DISABLE_COPY(TestRepository)

public:
    explicit TestRepository(QObject *parent = nullptr);
    ~TestRepository() override;

    Pakmor::Repository repository() const;
    // Cancels what the job still does, clears its error and takes the repository to test.
    void setRepository(const Pakmor::Repository &repository);

    // The largest Updates.xml the test reads, in bytes.
    qint64 maximumSize() const;
    void setMaximumSize(qint64 bytes);

private:
    void doStart() override;
    void doCancel() override;

private Q_SLOTS:
    void downloadCompleted();
    void downloadAborted(const QString &reason);
    void onAuthenticatorChanged(const QAuthenticator &authenticator);

private:
    class Private;
    std::unique_ptr<Private> d;
};

#endif // KW_SETUPHOST_TESTREPOSITORY_H
