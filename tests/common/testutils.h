// Small helpers shared by the tests: writing fixture files and reading them back.
#ifndef KW_TESTS_COMMON_TESTUTILS_H
#define KW_TESTS_COMMON_TESTUTILS_H

#include <QByteArray>
#include <QString>

namespace KwTest {

// Writes data to path, creating missing parent folders; fails the calling test on error.
bool writeFile(const QString &path, const QByteArray &data);
QByteArray readFile(const QString &path);

// Absolute path of a built helper program of the tests (bin dir of the build tree).
QString buildPath(const QString &relative);

} // namespace KwTest

#endif // KW_TESTS_COMMON_TESTUTILS_H
