// The bounds of the texts of a repository's Updates.xml. A text from there travels on into
// folder names and addresses, every log line that names its package, the component tree and
// its windows: one of eight million characters took an install 766 MB and printed 64 MB (each
// line repeated it), and a display name of that length took 738 MB. So every reader of the file
// holds each text it takes to its bound as it reads it, and one past refuses the file, naming
// the element, the package and the line.
//
// Names, versions and the other values of one word (MaxUpdatesShortText) are short in every
// real file; descriptions, lists of packages or archives, addresses and every other text or
// attribute's value (MaxUpdatesText) are some kilobytes at most.
#ifndef KW_UPDATER_DISCOVERY_UPDATESTEXTBOUNDS_H
#define KW_UPDATER_DISCOVERY_UPDATESTEXTBOUNDS_H

#include "updater/common/untrustedxmlreader.h"

#include <QString>

namespace VexoUpdater {

constexpr int MaxUpdatesShortText = 256;
constexpr int MaxUpdatesText = 64 * 1024;

// The most characters of the text of element, a child of Updates, PackageUpdate or
// CompatUpdate: MaxUpdatesShortText for the names, versions, dates, checksums, flags and
// numbers the vendor guide lists as short, MaxUpdatesText for any other.
int maxUpdatesTextLength(const QString &element);

// A text of the file as a message shows it: whole up to 64 characters, else its first 64 and an
// ellipsis. The names that messages show are the file's too (an element's, a package's).
QString shownUpdatesText(const QString &text);

// Reads the texts of one entry of the file (a package, or the file's own values) for a reader,
// holding each to its bound, and words the refusal of the first one past it.
class UpdatesTextCheck
{
public:
    // The text of the reader's current element (UntrustedXmlReader::readText()); the reader is
    // at the element's end afterwards.
    QString readText(UntrustedXmlReader &xml);
    // The value of an attribute of the current element (bound MaxUpdatesText).
    QString attribute(const UntrustedXmlReader &xml, const QString &name);

    // Whether a text was past its bound.
    bool passed() const { return !m_subject.isEmpty(); }

    // Why the file is refused, once a text was past its bound: 'The Description of the package
    // "kit.a" (line 12) has more than 65536 characters.' package is the entry's name: none
    // (null) for the file's own values; an empty name, or one past its own bound, is not shown.
    QString problem(const QString &package) const;

private:
    // Keeps the first text past its bound.
    void past(const QString &subject, int bound, qint64 line);

    QString m_subject;
    int m_bound = 0;
    qint64 m_line = 0;
};

} // namespace VexoUpdater

#endif // KW_UPDATER_DISCOVERY_UPDATESTEXTBOUNDS_H
