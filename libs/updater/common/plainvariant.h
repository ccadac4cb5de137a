// Reading QVariant values from bytes this process did not write: the values of a stored
// operation and the arguments of a request to the privileged helper. QDataStream's own
// operator>> builds whatever type the bytes name (a pixmap, which aborts a process that has no
// GUI application; a polygon that first reserves room for the billions of points it announces)
// and reserves whatever element count a list announces. These readers build only plain values
// and lists and maps of them, one element at a time.
#ifndef VEXOUPDATER_PLAINVARIANT_H
#define VEXOUPDATER_PLAINVARIANT_H

#include <QByteArray>
#include <QDataStream>
#include <QHash>
#include <QStringList>
#include <QVariant>

#include <functional>

namespace VexoUpdater {

// The next 32-bit number of the stream (a length or a type number the other side announces),
// left unread. False, and the stream set to ReadPastEnd, while fewer than 4 bytes are there.
bool peekUInt32(QDataStream &stream, quint32 *value);

// Whether a QMetaType id is a plain value type: loading one allocates no more than the data
// that arrived and needs no application object of another kind. These are the numbers (Qt 4's
// long, short, char, unsigned variants, float and signed char too), QChar, QString,
// QByteArray, QBitArray, dates and times, QUrl, the geometry types and QColor.
bool isPlainVariantType(int type);

// Reads one QVariant as operator<< writes it at the stream's version. Only invalid and plain
// values and QVariantList, QStringList, QVariantMap and QVariantHash of them, nested at most
// maxDepth lists and maps deep, are built; anything else leaves value invalid and sets the
// stream to ReadCorruptData. Running out of data sets ReadPastEnd, as Qt's operators do.
void readPlainVariant(QDataStream &stream, QVariant &value, int maxDepth);

// Readers of named application types that a caller trusts, by the name a stream gives them
// ("Pakmor::Repository"): each reads its type's data (everything after the name) and returns
// the value, leaving the stream's status set when the data is damaged.
using PlainUserTypeReaders = QHash<QByteArray, std::function<QVariant(QDataStream &)>>;
// The same as above, with application types of those names built by their readers too, at any
// depth. Every other application type is refused as above.
void readPlainVariant(QDataStream &stream, QVariant &value, int maxDepth,
                      const PlainUserTypeReaders &userTypes);
// The same for a QVariantList (a count and that many QVariant).
void readPlainVariantList(QDataStream &stream, QVariantList &list, int maxDepth);
// A QStringList read one string at a time, whatever count it announces.
void readStringList(QDataStream &stream, QStringList &list);

} // namespace VexoUpdater

#endif // VEXOUPDATER_PLAINVARIANT_H
