// kw-fakeqmake stands in for a Qt build's qmake in the tests. It answers "-query" from path
// markers of its own, laid out as a Qt build compiles them in: each marker with its value in a
// block of 268 bytes (the 12-byte marker, up to 255 bytes of value, NUL padding), the blocks
// one after the other. A patched copy of the program therefore answers with the new paths. A
// marker with an empty value is not reported, as a qmake that does not know the key.
#include <cstdio>
#include <cstring>

// Not const: the values are read at run time from the bytes in the file, never folded into
// copies elsewhere in the program.
char markers[][268] = {
    "qt_prfxpath=/opt/kwbuild/qt",          "qt_adatpath=/opt/kwbuild/qt",
    "qt_docspath=/opt/kwbuild/qt/doc",      "qt_hdrspath=/opt/kwbuild/qt/include",
    "qt_libspath=/opt/kwbuild/qt/lib",      "qt_lbexpath=/opt/kwbuild/qt/libexec",
    "qt_binspath=/opt/kwbuild/qt/bin",      "qt_plugpath=/opt/kwbuild/qt/plugins",
    "qt_impspath=/opt/kwbuild/qt/imports",  "qt_qml2path=",
    "qt_datapath=/opt/kwbuild/qt",          "qt_trnspath=/opt/kwbuild/qt/translations",
    "qt_xmplpath=/opt/kwbuild/qt/examples", "qt_demopath=/opt/kwbuild/qt/demos",
    "qt_tstspath=/opt/kwbuild/qt/tests",    "qt_hpfxpath=/opt/kwbuild/qt",
    "qt_hbinpath=/opt/kwbuild/qt/bin",      "qt_hdatpath=/opt/kwbuild/qt",
};

const char *const keys[] = {
    "QT_INSTALL_PREFIX",   "QT_INSTALL_ARCHDATA", "QT_INSTALL_DOCS",  "QT_INSTALL_HEADERS",
    "QT_INSTALL_LIBS",     "QT_INSTALL_LIBEXECS", "QT_INSTALL_BINS",  "QT_INSTALL_PLUGINS",
    "QT_INSTALL_IMPORTS",  "QT_INSTALL_QML",      "QT_INSTALL_DATA",  "QT_INSTALL_TRANSLATIONS",
    "QT_INSTALL_EXAMPLES", "QT_INSTALL_DEMOS",    "QT_INSTALL_TESTS", "QT_HOST_PREFIX",
    "QT_HOST_BINS",        "QT_HOST_DATA",
};

int main(int argc, char **argv)
{
    if (argc != 2 || std::strcmp(argv[1], "-query") != 0) {
        std::fprintf(stderr, "usage: %s -query\n", argv[0]);
        return 2;
    }
    std::printf("QT_SYSROOT:\nQT_VERSION:5.15.2\n");
    for (size_t i = 0; i < sizeof(keys) / sizeof(keys[0]); ++i) {
        const char *value = markers[i] + 12;
        if (*value)
            std::printf("%s:%s\n", keys[i], value);
    }
    std::printf("QMAKE_VERSION:3.1\n");
    return 0;
}
