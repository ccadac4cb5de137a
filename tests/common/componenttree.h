// Components of an engine built in code, for the tests of the pages that show them: one line
// per component, "name|flags|size|dependencies|description", where a dotted name goes below
// the component named by everything before its last dot (which must come earlier). Flags:
// 'c' checked, 'i' installed, 'f' forced (checked for good), 'u' an update of an installed
// component (it goes into the updater's list, not into the tree). The size is the component's
// own uncompressed size in bytes; the description is shown as it is given.
#ifndef KW_TESTS_COMMON_COMPONENTTREE_H
#define KW_TESTS_COMMON_COMPONENTTREE_H

#include <QStringList>

namespace Pakmor {
class PackageManagerCore;
}

namespace KwTest {

// Adds the components to core, then hands the new lists to the engine's component models, as
// a fetch of the package tree does.
void addComponentTree(Pakmor::PackageManagerCore *core, const QStringList &lines);

} // namespace KwTest

#endif // KW_TESTS_COMMON_COMPONENTTREE_H
