// The names of a list of components, for comparing trees and lists in the tests.
#ifndef KW_TESTS_COMMON_COMPONENTNAMES_H
#define KW_TESTS_COMMON_COMPONENTNAMES_H

#include <QList>
#include <QStringList>

namespace Pakmor {
class Component;
}

namespace KwTest {

// In list order; "<null>" for a null entry.
QStringList componentNames(const QList<Pakmor::Component *> &components);
// Sorted, for lists whose order comes from a hash.
QStringList sortedComponentNames(const QList<Pakmor::Component *> &components);

} // namespace KwTest

#endif // KW_TESTS_COMMON_COMPONENTNAMES_H
