// The most bytes each kind of file a repository serves may bring (FileDownloader::setMaximumSize).
// A server is not trusted to stop: without a limit, one that keeps sending (or sends a small
// compressed body that grows without end) fills the temporary folder, and a file that is parsed
// whole fills memory. Each limit is far above what a real repository serves; an archive is
// held to the size its repository announced where it announced one.
#ifndef KW_UPDATER_DOWNLOADS_DOWNLOADLIMITS_H
#define KW_UPDATER_DOWNLOADS_DOWNLOADLIMITS_H

#include <QtGlobal>

namespace VexoUpdater {

// A repository's Updates.xml. Its readers keep only what it lists (they read it as a stream,
// updater/common/untrustedxmlreader.h), yet what it lists can be millions of small values of one
// package. Measured at this size (bench/updatesxml.cpp, peak resident set): 1.2 million empty
// elements of distinct names in one package, 156 MB in the package-list parser and 167 MB in a
// whole fetch of the repository; elements of as many attributes as one may have (256, distinct
// or one repeated, with or without blanks), some 51 MB in both (before the bound and the reader's
// batches of a bounded number of attributes, 250-350 MB); the benchmark holds the whole fetch of
// each shape under 250 MB. A real file lists some hundred packages in a few megabytes at most.
constexpr qint64 MaxUpdatesXmlSize = 8 * 1024 * 1024;
// A package's metadata archive: its script, forms, licences and translations.
constexpr qint64 MaxMetadataArchiveSize = 64 * 1024 * 1024;
// One form (.ui) of the metadata, as unpacked. The form loader makes a widget or a property of
// every few dozen bytes, and each costs it far more than its bytes (measured: 1 MiB of empty
// widgets, some 40,000, take it 37 MB and half a second; a form of 60 MiB took 3 GB). A real form
// is some kilobytes, some hundred with pictures in it.
constexpr qint64 MaxFormSize = 1024 * 1024;
// What one metadata archive may unpack to, in all, and its items (folders, files and links). A
// few hundred kilobytes of archive can unpack to gigabytes of zeros or to millions of empty
// files; real metadata is some files of kilobytes to a few megabytes.
constexpr qint64 MaxMetadataUnpackedSize = 64 * 1024 * 1024;
constexpr qint64 MaxMetadataItems = 4096;
// An archive's ".sha1": a digest, perhaps followed by the archive's name.
constexpr qint64 MaxChecksumFileSize = 512;
// A data archive whose component announces no size.
constexpr qint64 MaxUnannouncedArchiveSize = Q_INT64_C(4) * 1024 * 1024 * 1024;
// A new base of the program ("--update-setuphost"), as downloaded and as unpacked from an
// archive: the program is some megabytes.
constexpr qint64 MaxBaseSize = 128 * 1024 * 1024;
constexpr qint64 MaxBaseArchiveItems = 1024;

} // namespace VexoUpdater

#endif // KW_UPDATER_DOWNLOADS_DOWNLOADLIMITS_H
