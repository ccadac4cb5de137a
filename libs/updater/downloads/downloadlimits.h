// The most bytes each kind of file a repository serves may bring (FileDownloader::setMaximumSize).
// A server is not trusted to stop: without a limit, one that keeps sending (or sends a small
// compressed body that grows without end) fills the temporary folder, and a file that is parsed
// whole fills memory. Each limit is far above what a real repository serves; an archive is
// held to the size its repository announced where it announced one.
#ifndef KW_UPDATER_DOWNLOADS_DOWNLOADLIMITS_H
#define KW_UPDATER_DOWNLOADS_DOWNLOADLIMITS_H

#include <QtGlobal>

namespace VexoUpdater {

// A repository's Updates.xml, read whole into a document.
constexpr qint64 MaxUpdatesXmlSize = 16 * 1024 * 1024;
// A package's metadata archive: its script, forms, licences and translations.
constexpr qint64 MaxMetadataArchiveSize = 64 * 1024 * 1024;
// An archive's ".sha1": a digest, perhaps followed by the archive's name.
constexpr qint64 MaxChecksumFileSize = 512;
// A data archive whose component announces no size.
constexpr qint64 MaxUnannouncedArchiveSize = Q_INT64_C(4) * 1024 * 1024 * 1024;

} // namespace VexoUpdater

#endif // KW_UPDATER_DOWNLOADS_DOWNLOADLIMITS_H
