#include "setuphost/init.h"

#include "setuphost/memorypolicy.h"

#include "installer/operations/copydirectoryoperation.h"
#include "installer/operations/createdesktopentryoperation.h"
#include "installer/operations/createlinkoperation.h"
#include "installer/operations/createlocalrepositoryoperation.h"
#include "installer/operations/createshortcutoperation.h"
#include "installer/operations/elevatedexecuteoperation.h"
#include "installer/operations/environmentvariableoperation.h"
#include "installer/operations/extractarchiveoperation.h"
#include "installer/operations/fakestopprocessforupdateoperation.h"
#include "installer/operations/globalsettingsoperation.h"
#include "installer/operations/installiconsoperation.h"
#include "installer/operations/licenseoperation.h"
#include "installer/operations/linereplaceoperation.h"
#include "installer/operations/minimumprogressoperation.h"
#include "installer/operations/registerfiletypeoperation.h"
#include "installer/operations/replaceoperation.h"
#include "installer/operations/selfrestartoperation.h"
#include "installer/operations/simplemovefileoperation.h"
#include "installer/qtbuildops/addlumideskarrayvalueoperation.h"
#include "installer/qtbuildops/macreplaceinstallnamesoperation.h"
#include "installer/qtbuildops/qtpatchoperation.h"
#include "installer/qtbuildops/registerdefaultdebuggeroperation.h"
#include "installer/qtbuildops/registerdocumentationoperation.h"
#include "installer/qtbuildops/registerqtinlumideskoperation.h"
#include "installer/qtbuildops/registerqtinlumideskqnxoperation.h"
#include "installer/qtbuildops/registerqtinlumideskv23operation.h"
#include "installer/qtbuildops/registerqtinlumideskv2operation.h"
#include "installer/qtbuildops/registertoolchainoperation.h"
#include "installer/qtbuildops/setdemospathonqtoperation.h"
#include "installer/qtbuildops/setexamplespathonqtoperation.h"
#include "installer/qtbuildops/setimportspathonqtcoreoperation.h"
#include "installer/qtbuildops/setlumideskvalueoperation.h"
#include "installer/qtbuildops/setpathonqtcoreoperation.h"
#include "installer/qtbuildops/setpluginpathonqtcoreoperation.h"
#include "installer/qtbuildops/updatelumidesksettingsfrom21to22operation.h"
#include "installer/payload/lib7z.h"
#include "installer/payload/verbosewriter.h"
#include "updater/common/urltext.h"
#include "updater/downloads/filedownloaderfactory.h"
#include "updater/files/filenamecodec.h"
#include "updater/operations/updateoperationfactory.h"

#include <QMutex>
#include <QMutexLocker>

#include <vector>

namespace Pakmor {

namespace {

struct OperationEntry
{
    QString name;
    void (*bind)(VexoUpdater::UpdateOperationFactory &factory, const QString &name);
};

template<typename Operation> OperationEntry entry(const char *name)
{
    return { QString::fromLatin1(name),
             [](VexoUpdater::UpdateOperationFactory &factory, const QString &key) {
                 factory.registerClass<Operation>(key);
             } };
}

// The installer's operations, bound in this order after the update library's own. The
// factory key is the name given here, whatever a class calls itself. A name that the update
// library has already ("Execute") is bound again and so replaced. Each class has its line at
// its place in this order:
//   CreateShortcut, CreateDesktopEntry, CreateLocalRepository, Extract, GlobalConfig,
//   EnvironmentVariable, RegisterFileType, SelfRestart, InstallIcons, Execute,
//   FakeStopProcessForUpdate, SimpleMoveFile, CopyDirectory, RegisterDocumentation,
//   RegisterQtInLumidesk, RegisterQtInLumideskV2, RegisterQtInLumideskV23,
//   RegisterQtInLumideskQNX, RegisterToolChain, RegisterDefaultDebugger, SetDemosPathOnQt,
//   SetExamplesPathOnQt, SetPluginPathOnQtCore, SetImportsPathOnQtCore, SetPathOnQtCore,
//   SetLumideskValue, AddLumideskArrayValue, QtPatch, Replace, LineReplace,
//   UpdateLumideskSettingsFrom21To22, CreateLink, MinimumProgress, License,
//   ReplaceInstallNames.
const std::vector<OperationEntry> &operationTable()
{
    static const std::vector<OperationEntry> table = {
        entry<CreateShortcutOperation>("CreateShortcut"),
        entry<CreateDesktopEntryOperation>("CreateDesktopEntry"),
        entry<CreateLocalRepositoryOperation>("CreateLocalRepository"),
        entry<ExtractArchiveOperation>("Extract"),
        entry<GlobalSettingsOperation>("GlobalConfig"),
        entry<EnvironmentVariableOperation>("EnvironmentVariable"),
        entry<RegisterFileTypeOperation>("RegisterFileType"),
        entry<SelfRestartOperation>("SelfRestart"),
        entry<InstallIconsOperation>("InstallIcons"),
        entry<ElevatedExecuteOperation>("Execute"),
        entry<FakeStopProcessForUpdateOperation>("FakeStopProcessForUpdate"),
        entry<SimpleMoveFileOperation>("SimpleMoveFile"),
        entry<CopyDirectoryOperation>("CopyDirectory"),
        entry<RegisterDocumentationOperation>("RegisterDocumentation"),
        entry<RegisterQtInLumideskOperation>("RegisterQtInLumidesk"),
        entry<RegisterQtInLumideskV2Operation>("RegisterQtInLumideskV2"),
        entry<RegisterQtInLumideskV23Operation>("RegisterQtInLumideskV23"),
        entry<RegisterQtInLumideskQNXOperation>("RegisterQtInLumideskQNX"),
        entry<RegisterToolChainOperation>("RegisterToolChain"),
        entry<RegisterDefaultDebuggerOperation>("RegisterDefaultDebugger"),
        entry<SetDemosPathOnQtOperation>("SetDemosPathOnQt"),
        entry<SetExamplesPathOnQtOperation>("SetExamplesPathOnQt"),
        entry<SetPluginPathOnQtCoreOperation>("SetPluginPathOnQtCore"),
        entry<SetImportsPathOnQtCoreOperation>("SetImportsPathOnQtCore"),
        entry<SetPathOnQtCoreOperation>("SetPathOnQtCore"),
        entry<SetLumideskValueOperation>("SetLumideskValue"),
        entry<AddLumideskArrayValueOperation>("AddLumideskArrayValue"),
        entry<QtPatchOperation>("QtPatch"),
        entry<ReplaceOperation>("Replace"),
        entry<LineReplaceOperation>("LineReplace"),
        entry<UpdateLumideskSettingsFrom21To22Operation>("UpdateLumideskSettingsFrom21To22"),
        entry<CreateLinkOperation>("CreateLink"),
        entry<MinimumProgressOperation>("MinimumProgress"),
        entry<LicenseOperation>("License"),
        entry<MacReplaceInstallNamesOperation>("ReplaceInstallNames"),
    };
    return table;
}

// Messages come from worker threads too (operations, extraction, the helper's client): the
// echo and the log line of one message are written under one lock, so two messages never
// interleave. Recursive, because writing may itself log on the same thread.
QRecursiveMutex s_messageMutex;

void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    QMutexLocker locker(&s_messageMutex);

    // The log may be read by others: no address in it shows its password.
    QString text = VexoUpdater::withoutPasswords(message);
    if (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    // Qt's debug stream quotes a lone string; the log wants the text itself.
    if (text.size() >= 2 && text.startsWith(QLatin1Char('"')) && text.endsWith(QLatin1Char('"')))
        text = text.mid(1, text.size() - 2);

    switch (type) {
    case QtFatalMsg:
        text.prepend(QLatin1String("Fatal: "));
        break;
    case QtCriticalMsg:
        text.prepend(QLatin1String("Critical: "));
        break;
    case QtWarningMsg:
        text.prepend(QLatin1String("Warning: "));
        break;
    default:
        break;
    }

    stdverbose() << text;
    verbose() << text;
    stdverbose() << std::endl;
    verbose() << "\n";

    if (type == QtFatalMsg) {
        // Qt's own handling prints the message and ends the process.
        const QtMessageHandler self = qInstallMessageHandler(nullptr);
        qt_message_output(type, context, message);
        qInstallMessageHandler(self);
    }
}

} // namespace

QStringList registeredOperationNames()
{
    QStringList names;
    for (const OperationEntry &operation : operationTable())
        names.append(operation.name);
    return names;
}

void installMessageHandler()
{
    qInstallMessageHandler(messageHandler);
}

void init()
{
    applyMemoryPolicy();
    qInitResources_patch_file_lists();

    VexoUpdater::UpdateOperationFactory &factory = VexoUpdater::UpdateOperationFactory::instance();
    for (const OperationEntry &operation : operationTable())
        operation.bind(factory, operation.name);

    VexoUpdater::FileDownloaderFactory::setFollowRedirects(true);

    Lib7z::registerFormats();
    // Names of extracted files that are not UTF-8 are kept as bytes, so that a later undo
    // finds them by the names it stored.
    FileNameCodec::install();

    installMessageHandler();
    // Qt's SQLite driver, which help-collection registration needs, is a plugin that Qt finds
    // when it is first asked for: loading it here would slow every start down for the few runs
    // that register documentation, which check for it themselves.
}

} // namespace Pakmor
