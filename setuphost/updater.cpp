#include "setuphost/updater.h"

#include "setuphost/init.h"
#include "setuphost/payloadlocation.h"

#include "installer/components/component.h"
#include "installer/core/packagemanagercore.h"
#include "installer/payload/binarycontent.h"
#include "installer/payload/verbosewriter.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QXmlStreamWriter>

#include <iostream>

namespace Pakmor {

Updater::Updater()
{
    init();
}

void Updater::setVerbose(bool verbose)
{
    Pakmor::setVerbose(verbose);
}

bool Updater::checkForUpdates()
{
    BinaryContent content = BinaryContent::readAndRegisterFromBinary(ownPayloadPath());
    if (content.magicMarker() == BinaryContent::MagicInstallerMarker) {
        qDebug("Impossible to use an installer to check for updates!");
        return false;
    }

    // A query writes nothing, its log neither: the engine names the log in its installation
    // when it goes, and it is forgotten again after that.
    const auto writesNoLog
        = qScopeGuard([] { VerboseWriter::instance()->setOutputStream(QString()); });
    PackageManagerCore core(content.magicMarker(), content.performedOperations());
    // Only the tool's own installation is looked at, and its records are never rewritten by
    // a check that could not read them.
    const QString refusal = core.startRefusal();
    if (!refusal.isEmpty()) {
        std::cerr << refusal.toLocal8Bit().constData() << std::endl;
        return false;
    }
    core.setUpdater();
    PackageManagerCore::setVirtualComponentsVisible(true);

    if (m_canceled)
        return false;
    m_core = &core;
    const auto forget = qScopeGuard([this] { m_core = nullptr; });
    const bool fetched = core.fetchRemotePackagesTree();
    // A request to end that came with the answer is taken before the answer is given.
    QCoreApplication::processEvents();
    if (!fetched || m_canceled)
        return false;
    m_answered = true;
    const QList<Component *> components = core.updaterComponents();
    if (components.isEmpty()) {
        qDebug("There are currently no updates available.");
        return false;
    }
    // The document ends with its own line end; the output of this mode has always had an
    // empty line after it, and scripts that read it may depend on that.
    std::cout << updatesDocument(components).toLocal8Bit().constData() << std::endl;
    return true;
}

void Updater::cancel()
{
    m_canceled = true;
    if (m_core)
        m_core->setCanceled();
}

QString Updater::updatesDocument(const QList<Component *> &components)
{
    // Written by a stream writer: it keeps the attributes in the order given, so the output
    // is the same on every run.
    QString document;
    QXmlStreamWriter writer(&document);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(4);
    writer.writeStartElement(QLatin1String("updates"));
    for (const Component *component : components) {
        writer.writeEmptyElement(QLatin1String("update"));
        writer.writeAttribute(QLatin1String("name"),
                              component->value(QLatin1String("DisplayName")));
        writer.writeAttribute(QLatin1String("version"), component->value(QLatin1String("Version")));
        writer.writeAttribute(QLatin1String("size"),
                              component->value(QLatin1String("UncompressedSize")));
    }
    writer.writeEndElement();
    // The writer starts a formatted document with a line break of its own.
    if (document.startsWith(QLatin1Char('\n')))
        document.remove(0, 1);
    return document + QLatin1Char('\n');
}

} // namespace Pakmor
