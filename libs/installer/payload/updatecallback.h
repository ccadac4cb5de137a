// Lib7z::UpdateCallback accompanies the creation of an archive. The base class reports nothing
// and never cancels; it remembers the target device and the sources of the current creation.
#ifndef KW_INSTALLER_PAYLOAD_UPDATECALLBACK_H
#define KW_INSTALLER_PAYLOAD_UPDATECALLBACK_H

#include <QStringList>

#include <memory>

class QIODevice;

namespace Lib7z {

class UpdateCallback
{
    Q_DISABLE_COPY(UpdateCallback)

public:
    UpdateCallback();
    virtual ~UpdateCallback();

    void setTarget(QIODevice *target);
    void setSourcePaths(const QStringList &paths);

    QIODevice *target() const;
    QStringList sourcePaths() const;

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Lib7z

#endif // KW_INSTALLER_PAYLOAD_UPDATECALLBACK_H
