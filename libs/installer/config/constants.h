// Key strings shared by the core, the components, the repositories and the wizard. Every
// value that more than one place names is spelt here once.
#ifndef KW_INSTALLER_CONFIG_CONSTANTS_H
#define KW_INSTALLER_CONFIG_CONSTANTS_H

#include <QLatin1String>

namespace Pakmor {

static const QLatin1String scTrue("true");
static const QLatin1String scFalse("false");

static const QLatin1String scName("Name");
static const QLatin1String scVersion("Version");
static const QLatin1String scDisplayVersion("DisplayVersion");
static const QLatin1String scRemoteDisplayVersion("RemoteDisplayVersion");
static const QLatin1String scInheritVersion("inheritVersionFrom");
static const QLatin1String scReplaces("Replaces");
static const QLatin1String scDownloadableArchives("DownloadableArchives");
static const QLatin1String scEssential("Essential");
static const QLatin1String scTargetDir("TargetDir");
static const QLatin1String scReleaseDate("ReleaseDate");
static const QLatin1String scDescription("Description");
static const QLatin1String scDisplayName("DisplayName");
static const QLatin1String scDependencies("Dependencies");
static const QLatin1String scNewComponent("NewComponent");
static const QLatin1String scRepositories("Repositories");
static const QLatin1String scCompressedSize("CompressedSize");
static const QLatin1String scInstalledVersion("InstalledVersion");
static const QLatin1String scUncompressedSize("UncompressedSize");
static const QLatin1String scUncompressedSizeSum("UncompressedSizeSum");
static const QLatin1String scRequiresAdminRights("RequiresAdminRights");
static const QLatin1String scVirtual("Virtual");
static const QLatin1String scSortingPriority("SortingPriority");
static const QLatin1String scDefault("Default");
static const QLatin1String scAutoDependOn("AutoDependOn");
static const QLatin1String scForcedInstallation("ForcedInstallation");
static const QLatin1String scUpdateText("UpdateText");
static const QLatin1String scScript("Script");
static const QLatin1String scUserInterfaces("UserInterfaces");
static const QLatin1String scTranslations("Translations");
static const QLatin1String scLicenses("Licenses");
static const QLatin1String scLastUpdateDate("LastUpdateDate");
static const QLatin1String scInstallDate("InstallDate");

// A component's installed state and its two values.
static const QLatin1String scCurrentState("CurrentState");
static const QLatin1String scInstalled("Installed");
static const QLatin1String scUninstalled("Uninstalled");

static const QLatin1String scTitle("Title");
static const QLatin1String scPublisher("Publisher");
static const QLatin1String scRunProgram("RunProgram");
static const QLatin1String scStartMenuDir("StartMenuDir");
static const QLatin1String scRemoveTargetDir("RemoveTargetDir");
static const QLatin1String scRunProgramDescription("RunProgramDescription");
static const QLatin1String scTargetConfigurationFile("TargetConfigurationFile");
static const QLatin1String scAllowNonAsciiCharacters("AllowNonAsciiCharacters");
static const QLatin1String scAllowSpaceInPath("AllowSpaceInPath");

// Values of the engine that come from the configuration, under the names scripts use.
static const QLatin1String scProductName("ProductName");
static const QLatin1String scProductVersion("ProductVersion");
static const QLatin1String scUrl("Url");
static const QLatin1String scLogoPixmap("LogoPixmap");
static const QLatin1String scLogoSmallPixmap("LogoSmallPixmap");
static const QLatin1String scWatermarkPixmap("WatermarkPixmap");

// The installed-packages file of an installation when the configuration names none.
static const QLatin1String scDefaultConfigurationFile("components.xml");

// The operation value that holds the engine while an operation runs; never stored.
static const QLatin1String scInstaller("installer");

// Lists inside one value are split with this expression.
static const QLatin1String scCommaRegExp("\\b(,|, )\\b");

} // namespace Pakmor

#endif // KW_INSTALLER_CONFIG_CONSTANTS_H
