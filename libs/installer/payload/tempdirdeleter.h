// Pakmor::TempDirDeleter owns temporary directories and removes them when it is told to or
// when it is destroyed. A directory can be handed on to another deleter, which then owns it.
#ifndef KW_INSTALLER_PAYLOAD_TEMPDIRDELETER_H
#define KW_INSTALLER_PAYLOAD_TEMPDIRDELETER_H

#include <QSet>
#include <QString>
#include <QStringList>

namespace Pakmor {

class TempDirDeleter
{
    Q_DISABLE_COPY(TempDirDeleter)

public:
    explicit TempDirDeleter(const QString &path);
    explicit TempDirDeleter(const QStringList &paths = QStringList());
    ~TempDirDeleter();

    QStringList paths() const;

    void add(const QString &path);
    void add(const QStringList &paths);

    void release(const QString &path);
    void releaseAll();

    void releaseAndDelete(const QString &path);
    void releaseAndDeleteAll();

    void passAndRelease(TempDirDeleter &other, const QString &path);
    void passAndReleaseAll(TempDirDeleter &other);

private:
    QSet<QString> m_paths;
};

} // namespace Pakmor

#endif // KW_INSTALLER_PAYLOAD_TEMPDIRDELETER_H
