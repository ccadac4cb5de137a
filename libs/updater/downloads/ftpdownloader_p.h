// Internal knobs of the FTP downloader, for the tests.
#ifndef KW_UPDATER_DOWNLOADS_FTPDOWNLOADER_P_H
#define KW_UPDATER_DOWNLOADS_FTPDOWNLOADER_P_H

namespace VexoUpdater {

// How long a server may stay silent before the download counts as lost (default 30 s).
int ftpIdleTimeout();
void setFtpIdleTimeout(int msecs);

} // namespace VexoUpdater

#endif // KW_UPDATER_DOWNLOADS_FTPDOWNLOADER_P_H
