// Where the running program finds its payload. The program keeps the bundle layout: the
// executable in "<Name>.app/Contents/MacOS/", its payload in
// "<Name>.app/Contents/Resources/installer.dat".
#ifndef KW_SETUPHOST_PAYLOADLOCATION_H
#define KW_SETUPHOST_PAYLOADLOCATION_H

#include <QString>

namespace Pakmor {

// "../Resources/installer.dat" from the executable's folder.
QString bundlePayloadPath();

// The payload that the console modes read: the bundle's installer.dat when there is one,
// else the executable itself (an executable outside a bundle carries its payload at its end).
QString ownPayloadPath();

} // namespace Pakmor

#endif // KW_SETUPHOST_PAYLOADLOCATION_H
