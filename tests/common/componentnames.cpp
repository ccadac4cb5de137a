/*
 * Turns component lists into name lists, keeping the list's order or sorting it.
 */
#include "common/componentnames.h"

#include "installer/components/component.h"

namespace KwTest {

QStringList componentNames(const QList<Pakmor::Component *> &components)
{
    QStringList names;
    for (const Pakmor::Component *component : components)
        names.append(component ? component->name() : QStringLiteral("<null>"));
    return names;
}

QStringList sortedComponentNames(const QList<Pakmor::Component *> &components)
{
    QStringList names = componentNames(components);
    // sort() is case-sensitive, so names are ordered by their character codes.
    names.sort();
    return names;
}

} // namespace KwTest
