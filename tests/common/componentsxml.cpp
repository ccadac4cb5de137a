/*
 * Holds the installed-packages record as one character array with external linkage, so every test
 * that includes the header reads the same text. The array's size counts the terminating null, one
 * byte past the closing newline.
 */
#include "common/componentsxml.h"

namespace KwTest {

// Only sdk.tools carries a LastUpdateDate element; sdk.docs leaves the element out entirely rather
// than giving it empty.
const char ComponentsXml[] = "<Packages>\n"
                             "  <ApplicationName>SDK</ApplicationName>\n"
                             "  <ApplicationVersion>1.0</ApplicationVersion>\n"
                             "  <CompatLevel>2</CompatLevel>\n"
                             "  <Package>\n"
                             "    <Name>sdk.tools</Name>\n"
                             "    <Version>1.0</Version>\n"
                             "    <LastUpdateDate>2012-01-10</LastUpdateDate>\n"
                             "    <InstallDate>2011-05-04</InstallDate>\n"
                             "  </Package>\n"
                             "  <Package>\n"
                             "    <Name>sdk.docs</Name>\n"
                             "    <Version>1.0</Version>\n"
                             "    <InstallDate>2011-05-04</InstallDate>\n"
                             "  </Package>\n"
                             "</Packages>\n";

} // namespace KwTest
