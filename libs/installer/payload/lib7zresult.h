// The result codes that extraction callbacks hand back to the archive facade. The values are
// the 32-bit codes archive tools have always used, so that callers can keep passing them on.
#ifndef KW_INSTALLER_PAYLOAD_LIB7ZRESULT_H
#define KW_INSTALLER_PAYLOAD_LIB7ZRESULT_H

#include <QtGlobal>

namespace Lib7z {

typedef qint32 HRESULT;

constexpr HRESULT S_OK = 0;
constexpr HRESULT E_ABORT = HRESULT(0x80004004u);
constexpr HRESULT E_FAIL = HRESULT(0x80004005u);

} // namespace Lib7z

#endif // KW_INSTALLER_PAYLOAD_LIB7ZRESULT_H
