// Reading the top-level values of an INI file in the form QSettings writes it (IniFormat), from
// bytes this process did not necessarily write. QSettings decodes every "@Variant(...)" value of
// a section with QDataStream's full reader as soon as any key of that section is read, so a
// damaged or crafted file can name any type (a pixmap, which aborts a process without a GUI
// application; a list or polygon that reserves room for the billions of entries it claims).
// This reader follows QSettings' line, escape and value syntax and builds values only through
// readPlainVariant(): plain values, lists and maps of them and the application types the caller
// names. Values of other sections are not decoded at all.
#ifndef VEXOUPDATER_PLAININI_H
#define VEXOUPDATER_PLAININI_H

#include "updater/common/plainvariant.h"

#include <QByteArray>
#include <QStringList>
#include <QVariantMap>

namespace VexoUpdater {

// The values of the keys outside any section (and in "[General]"), by key, as QSettings::value()
// gives them for a file it wrote. A value that is damaged or holds a type that is not read back
// is left out, and its key is added to refusedKeys; in a list of several values only the
// refused elements are left out.
QVariantMap readPlainIniValues(const QByteArray &data, const PlainUserTypeReaders &userTypes,
                               QStringList *refusedKeys);

} // namespace VexoUpdater

#endif // VEXOUPDATER_PLAININI_H
