/*
 * Tests a factory template keyed by QString that builds Shape subclasses. registerClass<T>(key)
 * records T under a key. create(key) returns a new heap object as a Shape pointer, or null for a
 * key that is not registered. The caller owns the result, which QScopedPointer deletes here.
 */
#include "updater/common/vexogenericfactory.h"

#include <QObject>
#include <QString>
#include <QtTest>

namespace {

class Shape
{
public:
    virtual ~Shape() = default;
    virtual QString name() const = 0;
};

class Circle : public Shape
{
public:
    QString name() const override { return QStringLiteral("circle"); }
};

class Square : public Shape
{
public:
    QString name() const override { return QStringLiteral("square"); }
};

// Derives from QObject first, so the Shape part does not start at the object's address.
class ObjectShape : public QObject, public Shape
{
public:
    QString name() const override { return objectName(); }
    ObjectShape() { setObjectName(QStringLiteral("object")); }
};

// A concrete factory type over the template, with Shape as the base and QString as the key.
class ShapeFactory : public VexoGenericFactory<Shape, QString>
{
public:
    ShapeFactory() = default;
};

} // namespace

class tst_VexoGenericFactory : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void createByExactName()
    {
        ShapeFactory factory;
        factory.registerClass<Circle>(QStringLiteral("Circle"));
        factory.registerClass<ObjectShape>(QStringLiteral("Object"));

        // Two creates with one key give two distinct objects, not a shared instance.
        QScopedPointer<Shape> a(factory.create(QStringLiteral("Circle")));
        QScopedPointer<Shape> b(factory.create(QStringLiteral("Circle")));
        QVERIFY(a);
        QVERIFY(b);
        QVERIFY(a.data() != b.data());
        QCOMPARE(a->name(), QStringLiteral("circle"));

        // The returned pointer must be adjusted to the Shape subobject; otherwise the virtual call
        // to name() would not reach ObjectShape's override.
        QScopedPointer<Shape> o(factory.create(QStringLiteral("Object")));
        QVERIFY(o);
        QCOMPARE(o->name(), QStringLiteral("object"));

        // Lookup is exact: a key that differs only in case gives null, and so does an empty key.
        QVERIFY(!factory.create(QStringLiteral("circle")));
        QVERIFY(!factory.create(QString()));
    }

    void registeringAgainReplacesOnlyThatName()
    {
        ShapeFactory factory;
        factory.registerClass<Circle>(QStringLiteral("A"));
        factory.registerClass<Circle>(QStringLiteral("B"));
        // Re-registering "A" switches it to Square, while "B" keeps building Circle.
        factory.registerClass<Square>(QStringLiteral("A"));

        QScopedPointer<Shape> a(factory.create(QStringLiteral("A")));
        QScopedPointer<Shape> b(factory.create(QStringLiteral("B")));
        QCOMPARE(a->name(), QStringLiteral("square"));
        QCOMPARE(b->name(), QStringLiteral("circle"));
    }
};

QTEST_GUILESS_MAIN(tst_VexoGenericFactory)
#include "tst_vexogenericfactory.moc"
