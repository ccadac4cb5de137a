/*
 * Holds components in a hash keyed by name and moves them to and from the payload. read takes a
 * count checked against the file's remaining bytes, reads each component's index entry and then
 * its data, and steps over the count that is repeated after the entries. writeIndex puts the count
 * before and after the entries, and writeComponentData puts it only before. A duplicate name
 * replaces the component inserted earlier.
 */
#include "installer/payload/componentindex.h"

#include <QFile>

namespace Pakforge {

namespace {

// The smallest index entry: an empty name, the start and the length of the data block.
const qint64 MinimalIndexEntrySize = 24;

} // namespace

ComponentIndex::ComponentIndex() = default;

ComponentIndex ComponentIndex::read(const QSharedPointer<QFile> &file, qint64 offset)
{
    ComponentIndex index;
    // At 24 bytes per entry at least, a count larger than the rest of the file could hold throws
    // before any entry is read.
    const qint64 count = Pakmor::retrieveCount(file.data(), MinimalIndexEntrySize);
    for (qint64 i = 0; i < count; ++i) {
        Component component = Component::readFromIndexEntry(file, offset);
        component.readData(file, offset);
        index.insertComponent(component);
    }
    Pakmor::retrieveInt64(file.data()); // the repeated count
    return index;
}

void ComponentIndex::writeIndex(QIODevice *out, qint64 offset) const
{
    Pakmor::appendInt64(out, componentCount());
    for (const Component &component : m_components)
        component.writeIndexEntry(out, offset);
    Pakmor::appendInt64(out, componentCount());
}

void ComponentIndex::writeComponentData(QIODevice *out, qint64 offset)
{
    Pakmor::appendInt64(out, componentCount());
    for (Component &component : m_components)
        component.writeData(out, offset);
}

Component ComponentIndex::componentByName(const QByteArray &name) const
{
    // Gives a default-constructed Component when no component has that name.
    return m_components.value(name);
}

void ComponentIndex::insertComponent(const Component &component)
{
    m_components.insert(component.name(), component);
}

void ComponentIndex::removeComponent(const QByteArray &name)
{
    m_components.remove(name);
}

QVector<Component> ComponentIndex::components() const
{
    // The order follows the hash, not insertion or file order.
    QVector<Component> result;
    result.reserve(m_components.size());
    for (const Component &component : m_components)
        result.append(component);
    return result;
}

int ComponentIndex::componentCount() const
{
    return m_components.size();
}

} // namespace Pakforge
