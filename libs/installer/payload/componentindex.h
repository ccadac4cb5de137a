// Pakforge::ComponentIndex: the payload's table of components with embedded archives, keyed
// by component name. A plain value; copies share the archives of their components.
#ifndef KW_INSTALLER_PAYLOAD_COMPONENTINDEX_H
#define KW_INSTALLER_PAYLOAD_COMPONENTINDEX_H

#include "installer/payload/payloadcomponent.h"

#include <QByteArray>
#include <QHash>
#include <QSharedPointer>
#include <QVector>

class QFile;
class QIODevice;

namespace Pakforge {

class ComponentIndex
{
public:
    ComponentIndex();

    // Reads an index at the file's position; offset is the payload's data block start.
    static ComponentIndex read(const QSharedPointer<QFile> &file, qint64 offset);

    // Writers of the build tool's format: the component data first, then the index, both
    // with offset = -D so that the stored positions are relative to the data block.
    void writeIndex(QIODevice *out, qint64 offset) const;
    void writeComponentData(QIODevice *out, qint64 offset);

    Component componentByName(const QByteArray &name) const;
    void insertComponent(const Component &component);
    void removeComponent(const QByteArray &name);
    QVector<Component> components() const;
    int componentCount() const;

private:
    QHash<QByteArray, Component> m_components;
};

} // namespace Pakforge

#endif // KW_INSTALLER_PAYLOAD_COMPONENTINDEX_H
