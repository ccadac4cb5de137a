// Pakforge::BinaryFormatEngineHandler: makes names starting with "installer://" (in any
// letter case) reach a component index instead of the file system. The payload reader owns
// one; the archive download adds downloaded files with registerArchive(). Each engine works
// on a copy of the index taken when Qt asks for it.
#ifndef KW_INSTALLER_PAYLOAD_BINARYFORMATENGINEHANDLER_H
#define KW_INSTALLER_PAYLOAD_BINARYFORMATENGINEHANDLER_H

#include "installer/payload/componentindex.h"

#include <QtCore/private/qabstractfileengine_p.h>

#include <memory>

namespace Pakforge {

class BinaryFormatEngineHandler : public QAbstractFileEngineHandler
{
    Q_DISABLE_COPY(BinaryFormatEngineHandler)

public:
    explicit BinaryFormatEngineHandler(const ComponentIndex &index);
    ~BinaryFormatEngineHandler() override;

    // The handler constructed last, or null.
    static BinaryFormatEngineHandler *instance();

    QAbstractFileEngine *create(const QString &fileName) const override;

    ComponentIndex componentIndex() const;
    void setComponentIndex(const ComponentIndex &index);
    // Serves the local file at path under fileName ("installer://%1/%2").
    void registerArchive(const QString &fileName, const QString &path);

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Pakforge

#endif // KW_INSTALLER_PAYLOAD_BINARYFORMATENGINEHANDLER_H
