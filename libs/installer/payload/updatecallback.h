// Lib7z::UpdateCallback accompanies the creation of an archive. The base class reports nothing
// and never cancels; it remembers the target device and the sources of the current creation.
#ifndef KW_INSTALLER_PAYLOAD_UPDATECALLBACK_H
#define KW_INSTALLER_PAYLOAD_UPDATECALLBACK_H

#include <QStringList>

class QIODevice;

namespace Lib7z {

class UpdateCallbackPrivate;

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
    UpdateCallbackPrivate *const d;
};

} // namespace Lib7z

#endif // KW_INSTALLER_PAYLOAD_UPDATECALLBACK_H
