// The installer configuration, config.xml, as a damaged payload may carry it.
#include "fuzz/fuzzcommon.h"

#include "installer/payload/errors.h"
#include "installer/config/settings.h"

#include <QNetworkProxy>

// The results are thrown away: each accessor is called only so that the code behind it runs on
// whatever a damaged config.xml left in the settings.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = KwFuzz::writeInput(QStringLiteral("config.xml"), data, size);

    // Pakmor::Error is how the reader rejects a file, so catching it ends the input normally; any
    // other exception leaves this function and ends the process, which libFuzzer reports.
    try {
        const Pakmor::Settings settings
            = Pakmor::Settings::fromFileAndPrefix(path, KwFuzz::scratchDir());
        settings.applicationName();
        settings.title();
        settings.targetDir();
        settings.adminTargetDir();
        settings.logo();
        settings.certificateFiles();
        // Introduction is the page name the config.xml seed gives titles for, so these lookups can
        // find something.
        settings.titlesForPage(QStringLiteral("Introduction"));
        settings.subTitlesForPage(QStringLiteral("Introduction"));
        settings.httpProxy();
        settings.ftpProxy();
        settings.proxyType();
        settings.repositories();
        settings.allowSpaceInPath();
        settings.allowNonAsciiCharacters();
    } catch (const Pakmor::Error &) { }
    return 0;
}
