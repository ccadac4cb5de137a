// TestFolder gives every test function a fresh, empty temporary folder: renew() from init()
// replaces the folder of the test before (removed with its contents), so that no test sees the
// leftovers of another.
#ifndef KW_TESTS_COMMON_TESTFOLDER_H
#define KW_TESTS_COMMON_TESTFOLDER_H

#include <QString>

#include <memory>

class QTemporaryDir;

namespace KwTest {

class TestFolder
{
public:
    TestFolder();
    ~TestFolder();

    // Removes the folder there was and makes a new one; false when it could not be made.
    bool renew();
    // Removes the folder and its contents now.
    void remove();

    QString path() const;
    QString filePath(const QString &name) const;

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

} // namespace KwTest

#endif // KW_TESTS_COMMON_TESTFOLDER_H
