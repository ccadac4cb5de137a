#include "updater/common/plainini.h"

#include <QDataStream>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <algorithm>
#include <iterator>

namespace VexoUpdater {

namespace {

// Lists and maps in a settings value nest a level or two; this only bounds the recursion.
const int MaxValueDepth = 32;

// One line of the file as QSettings splits it: a line ends at a line break outside double
// quotes; a backslash joins the next character (a line break too) to the line; a ';' at the
// start of a line makes it a comment, elsewhere outside quotes it ends the line. equalsPos is
// the first '=' outside quotes, -1 when there is none.
bool readIniLine(const QByteArray &data, int &dataPos, int &lineStart, int &lineLen, int &equalsPos)
{
    const int dataLen = data.size();
    const auto isSpace = [](char ch) {
        return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v';
    };
    bool inQuotes = false;
    equalsPos = -1;
    lineStart = dataPos;
    while (lineStart < dataLen && isSpace(data.at(lineStart)))
        ++lineStart;

    int i = lineStart;
    while (i < dataLen) {
        const char ch = data.at(i++);
        if (ch == '=') {
            if (!inQuotes && equalsPos == -1)
                equalsPos = i - 1;
        } else if (ch == '\n' || ch == '\r') {
            if (i == lineStart + 1) {
                ++lineStart;
            } else if (!inQuotes) {
                --i;
                break;
            }
        } else if (ch == '\\') {
            if (i < dataLen) {
                const char escaped = data.at(i++);
                if (i < dataLen) {
                    const char next = data.at(i);
                    if ((escaped == '\n' && next == '\r') || (escaped == '\r' && next == '\n'))
                        ++i;
                }
            }
        } else if (ch == '"') {
            inQuotes = !inQuotes;
        } else if (ch == ';') {
            if (i == lineStart + 1) {
                while (i < dataLen && data.at(i) != '\n' && data.at(i) != '\r')
                    ++i;
                while (i < dataLen && isSpace(data.at(i)))
                    ++i;
                lineStart = i;
            } else if (!inQuotes) {
                --i;
                break;
            }
        }
    }
    dataPos = i;
    lineLen = i - lineStart;
    return lineLen > 0;
}

// A key or section name: '\' stands for '/', "%XX" and "%UXXXX" for that character.
QString unescapedKey(const QByteArray &key, int from, int to)
{
    QString result;
    int i = from;
    while (i < to) {
        const char ch = key.at(i);
        if (ch == '\\') {
            result += QLatin1Char('/');
            ++i;
            continue;
        }
        if (ch != '%' || i == to - 1) {
            result += QLatin1Char(ch);
            ++i;
            continue;
        }
        const int firstDigit = key.at(i + 1) == 'U' ? i + 2 : i + 1;
        const int digits = key.at(i + 1) == 'U' ? 4 : 2;
        bool ok = false;
        const ushort code
            = firstDigit + digits > to ? 0 : key.mid(firstDigit, digits).toUShort(&ok, 16);
        if (!ok) {
            result += QLatin1Char('%');
            ++i;
            continue;
        }
        result += QChar(code);
        i = firstDigit + digits;
    }
    return result;
}

void chopTrailingSpaces(QString &text, int limit)
{
    int n = text.size();
    while (n > limit && (text.at(n - 1) == QLatin1Char(' ') || text.at(n - 1) == QLatin1Char('\t')))
        --n;
    text.truncate(n);
}

int hexValue(char ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1;
}

// The text of a value, or the texts of a list (true) when it holds commas outside quotes:
// C escapes ("\n", "\x41", "\101"), double quotes that keep spaces and commas, blanks around
// each element dropped. Bytes are Latin-1, or UTF-8 in a file that begins with its mark.
bool unescapedStringList(const QByteArray &data, int from, int to, bool utf8, QString *text,
                         QStringList *list)
{
    static const char escapes[][2] = { { 'a', '\a' }, { 'b', '\b' },  { 'f', '\f' }, { 'n', '\n' },
                                       { 'r', '\r' }, { 't', '\t' },  { 'v', '\v' }, { '"', '"' },
                                       { '?', '?' },  { '\'', '\'' }, { '\\', '\\' } };
    bool isList = false;
    bool inQuotes = false;
    bool quoted = false;
    int i = from;

    const auto skipSpaces = [&] {
        while (i < to && (data.at(i) == ' ' || data.at(i) == '\t'))
            ++i;
    };
    skipSpaces();
    int chopLimit = text->size();
    while (i < to) {
        const char ch = data.at(i);
        if (ch == '\\') {
            ++i;
            if (i >= to)
                break;
            const char code = data.at(i++);
            const auto simple = std::find_if(std::begin(escapes), std::end(escapes),
                                             [code](const char *e) { return e[0] == code; });
            if (simple != std::end(escapes)) {
                *text += QLatin1Char((*simple)[1]);
            } else if (code == 'x' && i < to && hexValue(data.at(i)) >= 0) {
                ushort value = 0;
                while (i < to && hexValue(data.at(i)) >= 0)
                    value = ushort((value << 4) + hexValue(data.at(i++)));
                *text += QChar(value);
            } else if (code >= '0' && code <= '7') {
                ushort value = ushort(code - '0');
                while (i < to && data.at(i) >= '0' && data.at(i) <= '7')
                    value = ushort((value << 3) + (data.at(i++) - '0'));
                *text += QChar(value);
            } else if ((code == '\n' || code == '\r') && i < to) {
                // An escaped line break continues the value on the next line.
                const char next = data.at(i);
                if ((next == '\n' || next == '\r') && next != code)
                    ++i;
            }
            // Any other escaped character is dropped. Blanks that came from an escape stay.
            chopLimit = text->size();
        } else if (ch == '"') {
            ++i;
            quoted = true;
            inQuotes = !inQuotes;
            if (!inQuotes) {
                skipSpaces();
                chopLimit = text->size();
            }
        } else if (ch == ',' && !inQuotes) {
            if (!quoted)
                chopTrailingSpaces(*text, chopLimit);
            if (!isList) {
                isList = true;
                list->clear();
            }
            list->append(*text);
            text->clear();
            quoted = false;
            ++i;
            skipSpaces();
            chopLimit = 0;
        } else {
            int j = i + 1;
            while (j < to && data.at(j) != '\\' && data.at(j) != '"' && data.at(j) != ',')
                ++j;
            *text += utf8 ? QString::fromUtf8(data.constData() + i, j - i)
                          : QString::fromLatin1(data.constData() + i, j - i);
            i = j;
        }
    }
    if (!quoted)
        chopTrailingSpaces(*text, chopLimit);
    if (isList)
        list->append(*text);
    return isList;
}

// The arguments of "@Rect(1 2 3 4)" and its like.
QStringList splitArguments(const QString &text, int open)
{
    return text.mid(open + 1, text.size() - open - 2).split(QLatin1Char(' '));
}

// One value's text as QSettings turns it into a variant; false when it is refused.
bool textToVariant(const QString &text, const PlainUserTypeReaders &userTypes, QVariant *value)
{
    *value = QVariant(text);
    if (!text.startsWith(QLatin1Char('@')))
        return true;
    if (text.startsWith(QLatin1String("@@"))) {
        *value = QVariant(text.mid(1));
        return true;
    }
    if (!text.endsWith(QLatin1Char(')')))
        return true;
    if (text.startsWith(QLatin1String("@ByteArray("))) {
        *value = QVariant(text.midRef(11, text.size() - 12).toLatin1());
    } else if (text.startsWith(QLatin1String("@String("))) {
        *value = QVariant(text.mid(8, text.size() - 9));
    } else if (text.startsWith(QLatin1String("@Variant("))
               || text.startsWith(QLatin1String("@DateTime("))) {
        const bool dateTime = text.at(1) == QLatin1Char('D');
        const QByteArray bytes = text.midRef(dateTime ? 10 : 9).toLatin1();
        QDataStream stream(bytes);
        stream.setVersion(dateTime ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
        readPlainVariant(stream, *value, MaxValueDepth, userTypes);
        return stream.status() == QDataStream::Ok;
    } else if (text.startsWith(QLatin1String("@Rect("))) {
        const QStringList arguments = splitArguments(text, 5);
        if (arguments.size() == 4) {
            *value = QRect(arguments.at(0).toInt(), arguments.at(1).toInt(),
                           arguments.at(2).toInt(), arguments.at(3).toInt());
        }
    } else if (text.startsWith(QLatin1String("@Size("))) {
        const QStringList arguments = splitArguments(text, 5);
        if (arguments.size() == 2)
            *value = QSize(arguments.at(0).toInt(), arguments.at(1).toInt());
    } else if (text.startsWith(QLatin1String("@Point("))) {
        const QStringList arguments = splitArguments(text, 6);
        if (arguments.size() == 2)
            *value = QPoint(arguments.at(0).toInt(), arguments.at(1).toInt());
    } else if (text == QLatin1String("@Invalid()")) {
        *value = QVariant();
    }
    return true;
}

// A list value: plain strings stay a QStringList unless one of them is a typed value.
bool listToVariant(const QStringList &texts, const PlainUserTypeReaders &userTypes, QVariant *value)
{
    QStringList strings = texts;
    for (QString &text : strings) {
        if (!text.startsWith(QLatin1Char('@')))
            continue;
        if (text.startsWith(QLatin1String("@@"))) {
            text.remove(0, 1);
            continue;
        }
        bool complete = true;
        QVariantList list;
        for (const QString &element : texts) {
            QVariant variant;
            if (textToVariant(element, userTypes, &variant))
                list.append(variant);
            else
                complete = false;
        }
        *value = list;
        return complete;
    }
    *value = strings;
    return true;
}

} // namespace

QVariantMap readPlainIniValues(const QByteArray &data, const PlainUserTypeReaders &userTypes,
                               QStringList *refusedKeys)
{
    QVariantMap values;
    int dataPos = 0;
    // A byte order mark makes the file UTF-8, as it does for QSettings.
    const bool utf8 = data.startsWith("\xef\xbb\xbf");
    if (utf8)
        dataPos = 3;

    bool topLevel = true;
    int lineStart = 0;
    int lineLen = 0;
    int equalsPos = 0;
    while (readIniLine(data, dataPos, lineStart, lineLen, equalsPos)) {
        if (data.at(lineStart) == '[') {
            int end = data.indexOf(']', lineStart);
            if (end < 0 || end >= lineStart + lineLen)
                end = lineStart + lineLen;
            const QByteArray section = data.mid(lineStart + 1, end - lineStart - 1).trimmed();
            topLevel = section.compare("general", Qt::CaseInsensitive) == 0;
            continue;
        }
        if (!topLevel || equalsPos < 0)
            continue;

        int keyEnd = equalsPos;
        while (keyEnd > lineStart && (data.at(keyEnd - 1) == ' ' || data.at(keyEnd - 1) == '\t'))
            --keyEnd;
        const QString key = unescapedKey(data, lineStart, keyEnd);
        if (key.isEmpty())
            continue;

        QString text;
        QStringList list;
        QVariant value;
        const bool isList
            = unescapedStringList(data, equalsPos + 1, lineStart + lineLen, utf8, &text, &list);
        const bool complete = isList ? listToVariant(list, userTypes, &value)
                                     : textToVariant(text, userTypes, &value);
        // As in QSettings, a later line of the same key wins.
        values.remove(key);
        if (!complete) {
            if (refusedKeys && !refusedKeys->contains(key))
                refusedKeys->append(key);
            if (!isList)
                continue;
        }
        values.insert(key, value);
    }
    return values;
}

} // namespace VexoUpdater
