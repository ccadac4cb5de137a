// A fake Qt build for the Qt build operation tests: bin/qmake is a copy of kw-fakeqmake, which
// answers "-query" from its own path markers; the QtCore library is a file of marker blocks
// laid out as Qt compiles them in (marker, value, NUL padding to 268 bytes, blocks back to
// back); the text files the patch lists name hold the build's old prefix.
#ifndef KW_TESTS_QTBUILDOPS_FAKEQTBUILD_H
#define KW_TESTS_QTBUILDOPS_FAKEQTBUILD_H

#include "common/testutils.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QPair>
#include <QString>

namespace KwTest {

// A shell script (or any file) at path that its owner may run.
inline bool writeExecutable(const QString &path, const QByteArray &content)
{
    return writeFile(path, content)
        && QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

class FakeQtBuild
{
public:
    static QByteArray oldPrefix() { return QByteArrayLiteral("/opt/kwbuild/qt"); }

    // Blocks of 268 bytes: marker ("qt_xxxxpath="), value, NUL padding.
    static QByteArray markerBlocks(const QList<QPair<QByteArray, QByteArray>> &markers)
    {
        QByteArray blocks;
        for (const auto &marker : markers) {
            QByteArray block = marker.first + marker.second;
            block.append(QByteArray(268 - block.size(), '\0'));
            blocks += block;
        }
        return blocks;
    }

    // The QtCore library: a header, the blocks of the paths the library carries, a trailer.
    static QByteArray library()
    {
        const QByteArray prefix = oldPrefix();
        return QByteArrayLiteral("\x7f"
                                 "ELF fake QtCore\0\0\0\0")
            + markerBlocks({ { "qt_prfxpath=", prefix },
                             { "qt_docspath=", prefix + "/doc" },
                             { "qt_plugpath=", prefix + "/plugins" },
                             { "qt_qml2path=", prefix + "/qml" },
                             { "qt_datapath=", prefix },
                             { "qt_trnspath=", prefix + "/translations" } })
            + QByteArrayLiteral("end of QtCore");
    }

    // The value after the first occurrence of marker, up to its NUL.
    static QByteArray markerValue(const QByteArray &content, const QByteArray &marker)
    {
        const int start = content.indexOf(marker);
        if (start < 0)
            return QByteArray();
        const int valueStart = start + marker.size();
        return content.mid(valueStart, content.indexOf('\0', valueStart) - valueStart);
    }

    // The text files (relative path, content) with the old prefix, also one with backslashes.
    static QList<QPair<QString, QByteArray>> textFiles()
    {
        const QByteArray prefix = oldPrefix();
        QByteArray backslashed = prefix;
        backslashed.replace('/', '\\');
        return {
            { QStringLiteral("lib/libQt5Core.la"), "libdir='" + prefix + "/lib'\n" },
            { QStringLiteral("lib/libQt5Core.prl"),
              "QMAKE_PRL_BUILD_DIR = " + prefix + "/src/corelib\n" },
            { QStringLiteral("lib/pkgconfig/Qt5Core.pc"),
              "prefix=" + prefix + "\nlibdir=${prefix}/lib\n" },
            { QStringLiteral("mkspecs/modules/qt_lib_core.pri"),
              "QT.core.libs = " + backslashed + "\\lib\n" },
            { QStringLiteral("mkspecs/default-host/qmake.conf"),
              "QMAKESPEC_ORIGINAL = " + prefix + "/mkspecs/linux-g++\n" },
            { QStringLiteral("lib/cmake/Qt5LinguistTools/Qt5LinguistToolsConfig.cmake"),
              "set(_qt5_linguisttools_install_prefix " + prefix + ")\n" },
        };
    }

    // A file no list names; it keeps the old prefix.
    static QString unlistedFile() { return QStringLiteral("doc/notes.txt"); }

    // Creates the build in directory, with the library at libraryPath (relative).
    static bool create(const QString &directory, const QString &libraryPath)
    {
        const QString qmake = directory + QLatin1String("/bin/qmake");
        if (!writeFile(qmake, QByteArray()) || !QFile::remove(qmake)
            || !QFile::copy(QStringLiteral(KW_FAKE_QMAKE), qmake)) {
            return false;
        }
        if (!writeFile(directory + QLatin1Char('/') + libraryPath, library()))
            return false;
        for (const auto &file : textFiles()) {
            if (!writeFile(directory + QLatin1Char('/') + file.first, file.second))
                return false;
        }
        return writeFile(directory + QLatin1Char('/') + unlistedFile(),
                         "built in " + oldPrefix() + "\n");
    }
};

} // namespace KwTest

#endif // KW_TESTS_QTBUILDOPS_FAKEQTBUILD_H
