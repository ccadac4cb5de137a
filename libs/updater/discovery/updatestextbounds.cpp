/*
 * Holds each text and attribute value read from Updates.xml to a bound picked by its element's
 * name, and keeps the first one past its bound so that problem() can word the refusal. readText()
 * and attribute() return the whole value even when it is too long, so the caller must ask passed()
 * to decide whether to stop.
 */
#include "updater/discovery/updatestextbounds.h"

#include <QCoreApplication>
#include <QSet>

namespace VexoUpdater {

namespace {

constexpr int scShownCharacters = 64;

QString boundsText(const char *text)
{
    return QCoreApplication::translate("VexoUpdater::UpdatesTextCheck", text);
}

} // namespace

int maxUpdatesTextLength(const QString &element)
{
    // Built on the first call. Any element not listed here, including an unknown one, gets
    // MaxUpdatesText.
    static const QSet<QString> shortTexts = {
        QStringLiteral("Name"),
        QStringLiteral("DisplayName"),
        QStringLiteral("Version"),
        QStringLiteral("ReleaseDate"),
        QStringLiteral("SHA1"),
        QStringLiteral("UpdateFile"),
        QStringLiteral("Script"),
        QStringLiteral("Default"),
        QStringLiteral("ForcedInstallation"),
        QStringLiteral("Virtual"),
        QStringLiteral("Essential"),
        QStringLiteral("SortingPriority"),
        QStringLiteral("RequiresAdminRights"),
        QStringLiteral("NewComponent"),
        QStringLiteral("ApplicationVersion"),
        QStringLiteral("Checksum"),
        QStringLiteral("RequiredCompatLevel"),
        QStringLiteral("CompatLevel"),
    };
    return shortTexts.contains(element) ? MaxUpdatesShortText : MaxUpdatesText;
}

QString shownUpdatesText(const QString &text)
{
    if (text.size() <= scShownCharacters)
        return text;
    // A text of 100 characters comes out as its first 64 plus the ellipsis, 65 characters in all.
    // A text of exactly 64 is returned whole.
    return text.left(scShownCharacters) + QChar(0x2026);
}

QString UpdatesTextCheck::readText(UntrustedXmlReader &xml)
{
    // The name and the line are taken before readText() moves the reader to the element's end, so
    // the message points at where the element starts.
    const QString element = xml.name();
    const qint64 line = xml.lineNumber();
    const QString text = xml.readText();
    const int bound = maxUpdatesTextLength(element);
    // Once a text has been kept, later overflows leave m_subject, m_bound and m_line unchanged.
    if (!passed() && text.size() > bound)
        past(shownUpdatesText(element), bound, line);
    return text;
}

QString UpdatesTextCheck::attribute(const UntrustedXmlReader &xml, const QString &name)
{
    const QString value = xml.attribute(name);
    if (!passed() && value.size() > MaxUpdatesText) {
        past(boundsText("attribute %1 of %2").arg(name, shownUpdatesText(xml.name())),
             MaxUpdatesText, xml.lineNumber());
    }
    return value;
}

void UpdatesTextCheck::past(const QString &subject, int bound, qint64 line)
{
    m_subject = subject;
    m_bound = bound;
    m_line = line;
}

QString UpdatesTextCheck::problem(const QString &package) const
{
    if (!passed())
        return QString();
    // A null package stands for the file's own values. An empty or over-long name falls back to
    // the unnamed wording, so a huge name never gets into the message.
    if (package.isNull()) {
        return boundsText("The %1 (line %2) has more than %3 characters.")
            .arg(m_subject, QString::number(m_line), QString::number(m_bound));
    }
    if (package.isEmpty() || package.size() > MaxUpdatesShortText) {
        return boundsText("The %1 of a package (line %2) has more than %3 characters.")
            .arg(m_subject, QString::number(m_line), QString::number(m_bound));
    }
    return boundsText("The %1 of the package \"%2\" (line %3) has more than %4 characters.")
        .arg(m_subject, package, QString::number(m_line), QString::number(m_bound));
}

} // namespace VexoUpdater
