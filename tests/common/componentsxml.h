// The installed-packages record (components.xml) that the update library's tests start from:
// application "SDK" 1.0 at compatibility level 2, with two packages:
//   sdk.tools 1.0, installed 2011-05-04, last updated 2012-01-10;
//   sdk.docs 1.0, installed 2011-05-04, never updated.
#ifndef KW_TESTS_COMMON_COMPONENTSXML_H
#define KW_TESTS_COMMON_COMPONENTSXML_H

namespace KwTest {

extern const char ComponentsXml[];

} // namespace KwTest

#endif // KW_TESTS_COMMON_COMPONENTSXML_H
