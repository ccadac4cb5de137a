// The free functions that every component script engine carries as globals besides the objects
// it is given ("QFileDialog.getExistingDirectory", the three "QDesktopServices" functions and
// "installer.componentByName"), and the text made from an uncaught script exception, which the
// component script loader, the hook calls and the control script report.
//
// Each function checks its argument count first and throws a plain script Error naming the
// given and the expected counts, so a script sees its own mistake instead of a silently wrong
// default. Main thread only, inside the script engine's call.
#ifndef KW_INSTALLER_CORE_SCRIPTFUNCTIONS_H
#define KW_INSTALLER_CORE_SCRIPTFUNCTIONS_H

#include <QScriptValue>
#include <QString>

class QScriptContext;
class QScriptEngine;

namespace Pakmor {

// Caption and start directory, both optional; the empty string when the user cancels.
QScriptValue qFileDialogGetExistingDirectory(QScriptContext *context, QScriptEngine *engine);
// A location number as QDesktopServices::StandardLocation numbers them (the same numbers as
// QStandardPaths uses for those eleven locations).
QScriptValue qDesktopServicesStorageLocation(QScriptContext *context, QScriptEngine *engine);
QScriptValue qDesktopServicesDisplayName(QScriptContext *context, QScriptEngine *engine);
// A URL or a path; backslashes are read as slashes, so a path written the Windows way works.
QScriptValue qDesktopServicesOpenUrl(QScriptContext *context, QScriptEngine *engine);
// "name" or "name-requirement"; the component of the engine found in the global "installer",
// or null.
QScriptValue qPakmorComponentByName(QScriptContext *context, QScriptEngine *engine);

// context, two line feeds, the uncaught exception, two line feeds, "Backtrace:" and the
// backtrace lines, each on a line of its own after a tab.
QString uncaughtExceptionString(QScriptEngine *engine, const QString &context);

} // namespace Pakmor

#endif // KW_INSTALLER_CORE_SCRIPTFUNCTIONS_H
