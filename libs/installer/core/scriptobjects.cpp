#include "installer/core/scriptobjects.h"

#include "installer/components/component.h"
#include "installer/core/packagemanagercore.h"

#include <QMetaType>
#include <QObject>
#include <QRegularExpression>
#include <QScriptContext>
#include <QScriptEngine>
#include <QWidget>

namespace Pakmor {

namespace {

QScriptValue scriptObjectFromPointer(QScriptEngine *engine, const void *pointer)
{
    return wrapForScript(engine, *static_cast<QObject *const *>(pointer));
}

// Only the script side is taken over: a script value passed back keeps QtScript's own check
// that it wraps an object of the parameter's class.
void wrapPointerType(QScriptEngine *engine, int type)
{
    qScriptRegisterMetaType_helper(engine, type, scriptObjectFromPointer, nullptr, QScriptValue());
}

QScriptValue thisIsNoQObject(QScriptContext *context, const char *function)
{
    return context->throwError(QScriptContext::TypeError,
                               QStringLiteral("QObject.prototype.%1: this object is not a QObject")
                                   .arg(QLatin1String(function)));
}

// QtScript's own findChild(name) and findChildren(name or regular expression), which wrap what
// they find with deleteLater().
QScriptValue scriptFindChild(QScriptContext *context, QScriptEngine *engine)
{
    QObject *const object = context->thisObject().toQObject();
    if (!object)
        return thisIsNoQObject(context, "findChild");
    const QString name = context->argumentCount() > 0 ? context->argument(0).toString() : QString();
    QObject *const child = object->findChild<QObject *>(name);
    return child ? wrapForScript(engine, child) : engine->nullValue();
}

QScriptValue scriptFindChildren(QScriptContext *context, QScriptEngine *engine)
{
    QObject *const object = context->thisObject().toQObject();
    if (!object)
        return thisIsNoQObject(context, "findChildren");
    QList<QObject *> children;
    const QScriptValue filter = context->argument(0);
    if (filter.isRegExp()) {
        const QRegExp rx = filter.toRegExp();
        const QRegularExpression re(rx.pattern(),
                                    rx.caseSensitivity() == Qt::CaseInsensitive
                                        ? QRegularExpression::CaseInsensitiveOption
                                        : QRegularExpression::NoPatternOption);
        children = object->findChildren<QObject *>(re);
    } else {
        children = object->findChildren<QObject *>(context->argumentCount() > 0 ? filter.toString()
                                                                                : QString());
    }
    QScriptValue result = engine->newArray(uint(children.size()));
    for (int i = 0; i < children.size(); ++i)
        result.setProperty(quint32(i), wrapForScript(engine, children.at(i)));
    return result;
}

} // namespace

QScriptValue wrapForScript(QScriptEngine *engine, QObject *object)
{
    if (!object)
        return engine->nullValue();
    return engine->newQObject(object, QScriptEngine::QtOwnership,
                              QScriptEngine::ExcludeDeleteLater);
}

QScriptEngine *createScriptEngine(QObject *parent)
{
    auto *const engine = new QScriptEngine(parent);

    // The types the script interface names are registered before they are looked for.
    wrapPointerType(engine, QMetaType::QObjectStar);
    wrapPointerType(engine, qMetaTypeId<QWidget *>());
    wrapPointerType(engine, qMetaTypeId<PackageManagerCore *>());
    wrapPointerType(engine, qMetaTypeId<Component *>());
    // Qt numbers the types registered at run time one after another from QMetaType::User.
    for (int type = QMetaType::User; QMetaType::isRegistered(type); ++type) {
        if (QMetaType::typeFlags(type) & QMetaType::PointerToQObject)
            wrapPointerType(engine, type);
    }

    // Every wrapper finds its children through the engine's one QObject prototype.
    QObject probe;
    QScriptValue prototype = engine->newQObject(&probe).prototype();
    prototype.setProperty(QStringLiteral("findChild"), engine->newFunction(scriptFindChild, 1));
    prototype.setProperty(QStringLiteral("findChildren"),
                          engine->newFunction(scriptFindChildren, 1));
    return engine;
}

} // namespace Pakmor
