#include "installer/payload/binaryformatenginehandler.h"

#include "installer/payload/binaryformatengine.h"
#include "installer/payload/payloadarchive.h"

#include <QMutex>

namespace Pakforge {

namespace {

QMutex s_instanceMutex;
BinaryFormatEngineHandler *s_instance = nullptr;

} // namespace

class BinaryFormatEngineHandler::Private
{
public:
    // Engines are created on whatever thread opens a name (extractions run on workers),
    // while archives are registered on the main thread: the index is guarded.
    mutable QMutex mutex;
    ComponentIndex index;
};

BinaryFormatEngineHandler::BinaryFormatEngineHandler(const ComponentIndex &index)
    : d(new Private)
{
    d->index = index;
    QMutexLocker locker(&s_instanceMutex);
    s_instance = this;
}

BinaryFormatEngineHandler::~BinaryFormatEngineHandler()
{
    QMutexLocker locker(&s_instanceMutex);
    if (s_instance == this)
        s_instance = nullptr;
}

BinaryFormatEngineHandler *BinaryFormatEngineHandler::instance()
{
    QMutexLocker locker(&s_instanceMutex);
    return s_instance;
}

QAbstractFileEngine *BinaryFormatEngineHandler::create(const QString &fileName) const
{
    if (!fileName.startsWith(QLatin1String("installer://"), Qt::CaseInsensitive))
        return nullptr;
    return new BinaryFormatEngine(componentIndex(), fileName);
}

ComponentIndex BinaryFormatEngineHandler::componentIndex() const
{
    QMutexLocker locker(&d->mutex);
    return d->index;
}

void BinaryFormatEngineHandler::setComponentIndex(const ComponentIndex &index)
{
    QMutexLocker locker(&d->mutex);
    d->index = index;
}

void BinaryFormatEngineHandler::registerArchive(const QString &fileName, const QString &path)
{
    QString componentName;
    QString archiveName;
    BinaryFormatEngine::parseFileName(fileName, &componentName, &archiveName);

    QSharedPointer<Archive> archive(new Archive(path));
    archive->setName(archiveName.toUtf8());

    QMutexLocker locker(&d->mutex);
    const Component current = d->index.componentByName(componentName.toUtf8());
    // A name registered again (an archive downloaded anew by a later run) serves the new file;
    // the lookup by name would keep finding the first one.
    Component component;
    component.setName(componentName.toUtf8());
    component.setBinarySegment(current.binarySegment());
    component.setDataDirectory(current.dataDirectory());
    const QVector<QSharedPointer<Archive>> archives = current.archives();
    for (const QSharedPointer<Archive> &existing : archives) {
        if (existing->name() != archive->name())
            component.appendArchive(existing);
    }
    component.appendArchive(archive);
    d->index.insertComponent(component);
}

} // namespace Pakforge
