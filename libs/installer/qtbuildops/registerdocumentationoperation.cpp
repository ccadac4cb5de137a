#include "installer/qtbuildops/registerdocumentationoperation.h"

#include "installer/qtbuildops/lumideskutils.h"
#include "updater/files/fileaccess.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QHelpEngineCore>
#include <QSettings>
#include <QSqlDatabase>

#include <mutex>

namespace Pakmor {

namespace {

const QLatin1String scAddedDocs("AddedDocs");

// The IDE's help collection, its folder created when it is missing.
QString collectionFile()
{
    const QString dir = QFileInfo(RegisterDocumentationOperation::settingsFileName()).absolutePath()
        + QLatin1String("/lumidesk");
    FileAccess::makePath(dir);
    return QDir(dir).absolutePath() + QLatin1String("/helpcollection.qhc");
}

// The help collection is an SQLite database, read through Qt's SQLite driver plugin: when the
// plugin is missing, the log says so once, beside the operation that fails for it.
void openCollection(QHelpEngineCore *engine)
{
    static std::once_flag driverChecked;
    std::call_once(driverChecked, [] {
        if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
            qDebug("The SQLite driver of Qt is not available.");
    });
    engine->setupData();
}

} // namespace

RegisterDocumentationOperation::RegisterDocumentationOperation()
{
    setName(QStringLiteral("RegisterDocumentation"));
}

QString RegisterDocumentationOperation::settingsFileName()
{
    const QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Vantrel"),
                             QStringLiteral("Lumidesk"));
    return settings.fileName();
}

void RegisterDocumentationOperation::backup() { }

bool RegisterDocumentationOperation::performOperation()
{
    if (!Lumidesk::checkArgumentCount(this, 1, true))
        return false;
    const QString helpFile = arguments().first();
    const QString collection = collectionFile();
    if (!QFileInfo::exists(helpFile)) {
        setError(UserDefinedError,
                 tr("Could not register help file %1: File not found.").arg(helpFile));
        return false;
    }

    QHelpEngineCore engine(collection);
    openCollection(&engine);
    QString docs = engine.customValue(scAddedDocs).toString();
    if (!docs.isEmpty())
        docs.append(QLatin1Char(';'));
    docs.append(QFileInfo(helpFile).absoluteFilePath());
    // The IDE registers the documentation itself; a list it cannot read costs the user only
    // the documentation, so the installation goes on.
    if (!engine.setCustomValue(scAddedDocs, docs))
        qWarning() << "Can't register doc file:" << helpFile << engine.error();
    return true;
}

bool RegisterDocumentationOperation::undoOperation()
{
    // Perform took exactly one argument; without it there is no help file to unregister.
    if (arguments().isEmpty())
        return Lumidesk::checkArgumentCount(this, 1, true);
    const QString helpFile = arguments().first();
    const QString collection = collectionFile();
    if (!QFileInfo::exists(helpFile)) {
        setError(UserDefinedError,
                 tr("Could not unregister help file %1: File not found.").arg(helpFile));
        return false;
    }

    QHelpEngineCore engine(collection);
    openCollection(&engine);
    const QString nameSpace = QHelpEngineCore::namespaceName(helpFile);
    if (engine.unregisterDocumentation(nameSpace))
        return true;
    // Documentation the IDE never registered has nothing to undo: the error code stays 0, so
    // the removal goes on without a question, but the text says what happened.
    setErrorString(tr("Could not unregister the documentation \"%1\" of help file %2: %3")
                       .arg(nameSpace, helpFile, engine.error()));
    return false;
}

bool RegisterDocumentationOperation::testOperation()
{
    return true;
}

VexoUpdater::UpdateOperation *RegisterDocumentationOperation::clone() const
{
    return new RegisterDocumentationOperation();
}

} // namespace Pakmor
