// How the program's objects are handed to scripts: the core, the components, the wizard, its
// pages, the message-box handler and the tab controller all belong to the program, and scripts
// come from repositories and from the command line. A wrapper of such an object may use it but
// never delete it: QtScript gives every wrapper QObject's deleteLater() unless told otherwise,
// and an object deleted under the program is a crash the next time the program touches it.
//
// Every script engine of the program is made by createScriptEngine(), and every object the
// program wraps itself goes through wrapForScript(), so the rule lives here alone. Main thread
// only.
//
// An engine reserves its address space when it is made, and QtScript ends the process (a
// segmentation fault) where the reservation fails: under a limit of address space (`ulimit -v`)
// an engine is made only where what it reserves fits, with room for the run beside it.
#ifndef KW_INSTALLER_CORE_SCRIPTOBJECTS_H
#define KW_INSTALLER_CORE_SCRIPTOBJECTS_H

#include <QScriptValue>
#include <QtGlobal>

class QObject;
class QScriptEngine;

namespace Pakmor {

// The object as a script sees it: Qt keeps owning it, and the wrapper has no deleteLater().
// Its children are reached by object name as on any wrapper ("page.SomeCheckBox"), wrapped the
// same way. Null for a null object.
QScriptValue wrapForScript(QScriptEngine *engine, QObject *object);

// What the process's first engine reserves at once, measured with Qt Script of Qt 5.15: its
// compiler's 2 GiB of executable memory, which later engines share, and the engine's own.
const qint64 scFirstScriptEngineAddressSpace = (qint64(2) << 30) + (qint64(8) << 20);

// A new engine (owned by parent, or by the caller when parent is null) that wraps as
// wrapForScript() does every object it hands out by itself: the results of invokable methods
// and slots and the arguments of signals, of any QObject pointer type registered with Qt's
// meta types when the engine is made (the core's, the components' and QWidget's always are),
// and the objects that findChild() and findChildren() return. Throws Error, naming the limit,
// where the address space left is too small for it.
QScriptEngine *createScriptEngine(QObject *parent = nullptr);

} // namespace Pakmor

#endif // KW_INSTALLER_CORE_SCRIPTOBJECTS_H
