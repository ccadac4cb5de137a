// The end of every run: the installation log goes to the file the engine named, in one piece. An
// installation that only root may write gets it through the privileged helper that the run used,
// as it got everything else (the helper is still there until the application goes); a log that
// could not be written is the run's last line on standard error. A run there without a helper,
// which lost none, wrote nothing (it ended before its first step) and writes no log either.
#ifndef KW_SETUPHOST_INSTALLATIONLOG_H
#define KW_SETUPHOST_INSTALLATIONLOG_H

namespace Pakmor {

// Writes the log once, when the engine has named its file; later calls do nothing.
void writeInstallationLog();

} // namespace Pakmor

#endif // KW_SETUPHOST_INSTALLATIONLOG_H
