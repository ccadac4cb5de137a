/*
 * Implements the script globals declared in the header. Each function first calls checkArguments
 * and hands back its error value unchanged when the count is off; otherwise it reads its
 * arguments, makes the Qt call and converts the result with the engine. componentByName finds the
 * core through the engine's global "installer" property, so it yields null until that property
 * holds a PackageManagerCore.
 */
#include "installer/core/scriptfunctions.h"

#include "installer/components/component.h"
#include "installer/core/packagemanagercore.h"
#include "installer/core/scriptobjects.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QScriptContext>
#include <QScriptEngine>
#include <QStandardPaths>
#include <QUrl>

namespace Pakmor {

namespace {

// An invalid value when the call has from minimum to maximum arguments; otherwise the error it
// threw into the script.
QScriptValue checkArguments(QScriptContext *context, int minimum, int maximum)
{
    const int given = context->argumentCount();
    if (given >= minimum && given <= maximum)
        return QScriptValue();
    // With equal bounds the message names a single expected count: two arguments given to a
    // one-argument function read "2 arguments given, 1 expected."
    if (minimum == maximum) {
        return context->throwError(
            QCoreApplication::translate("QObject",
                                        "Invalid arguments: %1 arguments given, %2 expected.")
                .arg(given)
                .arg(minimum));
    }
    return context->throwError(
        QCoreApplication::translate("QObject",
                                    "Invalid arguments: %1 arguments given, %2 to %3 expected.")
            .arg(given)
            .arg(minimum)
            .arg(maximum));
}

QStandardPaths::StandardLocation location(QScriptContext *context)
{
    // The number is cast without a range check; a non-numeric argument converts to 0 by toInt32.
    return QStandardPaths::StandardLocation(context->argument(0).toInt32());
}

} // namespace

QScriptValue qFileDialogGetExistingDirectory(QScriptContext *context, QScriptEngine *engine)
{
    const QScriptValue check = checkArguments(context, 0, 2);
    if (check.isError())
        return check;
    QString caption;
    QString directory;
    // Arguments left out stay empty strings, so a call with none opens the dialog with an empty
    // caption and start directory.
    if (context->argumentCount() > 0)
        caption = context->argument(0).toString();
    if (context->argumentCount() > 1)
        directory = context->argument(1).toString();
    return engine->toScriptValue(
        QFileDialog::getExistingDirectory(nullptr, caption, directory, QFileDialog::ShowDirsOnly));
}

QScriptValue qDesktopServicesStorageLocation(QScriptContext *context, QScriptEngine *engine)
{
    const QScriptValue check = checkArguments(context, 1, 1);
    if (check.isError())
        return check;
    return engine->toScriptValue(QStandardPaths::writableLocation(location(context)));
}

QScriptValue qDesktopServicesDisplayName(QScriptContext *context, QScriptEngine *engine)
{
    const QScriptValue check = checkArguments(context, 1, 1);
    if (check.isError())
        return check;
    return engine->toScriptValue(QStandardPaths::displayName(location(context)));
}

QScriptValue qDesktopServicesOpenUrl(QScriptContext *context, QScriptEngine *engine)
{
    const QScriptValue check = checkArguments(context, 1, 1);
    if (check.isError())
        return check;
    QString url = context->argument(0).toString();
    // Double backslashes are replaced before single ones: a path with two backslashes between "a"
    // and "b" becomes "a/b", whereas the reverse order would give "a//b".
    url.replace(QLatin1String("\\\\"), QLatin1String("/"));
    url.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // The result is the boolean from openUrl.
    return engine->toScriptValue(QDesktopServices::openUrl(QUrl::fromUserInput(url)));
}

QScriptValue qPakmorComponentByName(QScriptContext *context, QScriptEngine *engine)
{
    const QScriptValue check = checkArguments(context, 1, 1);
    if (check.isError())
        return check;
    // The cast yields null when "installer" is unset or holds another kind of object, and the
    // function then returns null instead of throwing.
    const auto *core = qobject_cast<PackageManagerCore *>(
        engine->globalObject().property(QLatin1String("installer")).toQObject());
    Component *component = core ? core->componentByName(context->argument(0).toString()) : nullptr;
    if (!component)
        return engine->nullValue();
    // Wrapping through wrapForScript keeps the component owned by the program, so the script
    // cannot delete it.
    return wrapForScript(engine, component);
}

QString uncaughtExceptionString(QScriptEngine *engine, const QString &context)
{
    // The join puts a line feed and a tab between frames, and the literal before it supplies the
    // first frame's tab.
    return context + QLatin1String("\n\n") + engine->uncaughtException().toString()
        + QLatin1String("\n\nBacktrace:\n\t")
        + engine->uncaughtExceptionBacktrace().join(QLatin1String("\n\t"));
}

} // namespace Pakmor
