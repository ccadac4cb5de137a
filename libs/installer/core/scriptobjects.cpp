#include "installer/core/scriptobjects.h"

#include "installer/components/component.h"
#include "installer/core/packagemanagercore.h"
#include "installer/payload/errors.h"
#include "updater/system/processlimits.h"

#include <QCoreApplication>
#include <QMetaType>
#include <QObject>
#include <QRegularExpression>
#include <QScriptClass>
#include <QScriptContext>
#include <QScriptEngine>
#include <QScriptString>
#include <QWidget>

namespace Pakmor {

namespace {

// What each engine reserves beside the first one's share (its register file of 4 MiB and its
// first heap blocks), and what must stay free beside an engine for the run's own threads and
// buffers.
const qint64 scScriptEngineAddressSpace = qint64(8) << 20;
const qint64 scScriptEngineHeadroom = qint64(64) << 20;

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

// A child reached as a property named after its object name ("page.TargetDirectoryLineEdit"),
// as scripts of forms are written. QtScript's own lookup of such a child wraps it with
// deleteLater(), and no engine setting reaches that lookup; so wrappers leave their children
// out, and an object of this class, put between each wrapper and its prototype with the
// wrapper as its data, finds the child by name as QtScript would (direct children, first
// match) and wraps it with wrapForScript().
class ScriptChildLookup : public QScriptClass
{
public:
    using QScriptClass::QScriptClass;

    QueryFlags queryProperty(const QScriptValue &object, const QScriptString &name,
                             QueryFlags flags, uint *) override
    {
        if (!(flags & HandlesReadAccess) || !child(object, name))
            return QueryFlags();
        return HandlesReadAccess;
    }

    QScriptValue property(const QScriptValue &object, const QScriptString &name, uint) override
    {
        return wrapForScript(engine(), child(object, name));
    }

    QScriptValue::PropertyFlags propertyFlags(const QScriptValue &, const QScriptString &,
                                              uint) override
    {
        return QScriptValue::ReadOnly | QScriptValue::Undeletable | QScriptValue::SkipInEnumeration;
    }

private:
    static QObject *child(const QScriptValue &object, const QScriptString &name)
    {
        const QObject *const parent = object.data().toQObject();
        if (!parent)
            return nullptr;
        const QString childName = name.toString();
        for (QObject *const candidate : parent->children()) {
            if (candidate->objectName() == childName)
                return candidate;
        }
        return nullptr;
    }
};

// One lookup class per engine, made with the first wrapper. Its holder is a child of the
// engine, so it is destroyed after the engine's objects that use it; it is found by its name,
// which nothing else gives a child of an engine.
const QLatin1String scScriptChildLookupName("KwScriptChildLookup");

class ScriptChildLookupHolder : public QObject
{
public:
    explicit ScriptChildLookupHolder(QScriptEngine *engine)
        : QObject(engine)
        , lookup(engine)
    {
        setObjectName(scScriptChildLookupName);
    }

    ScriptChildLookup lookup;
};

ScriptChildLookup *childLookupOf(QScriptEngine *engine)
{
    QObject *const found
        = engine->findChild<QObject *>(scScriptChildLookupName, Qt::FindDirectChildrenOnly);
    auto *const holder = found ? static_cast<ScriptChildLookupHolder *>(found)
                               : new ScriptChildLookupHolder(engine);
    return &holder->lookup;
}

} // namespace

QScriptValue wrapForScript(QScriptEngine *engine, QObject *object)
{
    if (!object)
        return engine->nullValue();
    QScriptValue wrapper = engine->newQObject(object, QScriptEngine::QtOwnership,
                                              QScriptEngine::ExcludeDeleteLater
                                                  | QScriptEngine::ExcludeChildObjects);
    QScriptValue children = engine->newObject(childLookupOf(engine), wrapper);
    children.setPrototype(wrapper.prototype());
    wrapper.setPrototype(children);
    return wrapper;
}

QScriptEngine *createScriptEngine(QObject *parent)
{
    static bool firstMade = false;
    const qint64 needed = (firstMade ? scScriptEngineAddressSpace : scFirstScriptEngineAddressSpace)
        + scScriptEngineHeadroom;
    if (!VexoUpdater::addressSpaceLeft(needed)) {
        throw Error(QCoreApplication::translate(
                        "Pakmor::ScriptObjects",
                        "Cannot make a script engine: it needs %1 MiB of address space, and the "
                        "limit of address space (ulimit -v, %2 KiB) leaves less.")
                        .arg(needed >> 20)
                        .arg(VexoUpdater::addressSpaceLimit() / 1024));
    }
    auto *const engine = new QScriptEngine(parent);
    firstMade = true;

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
