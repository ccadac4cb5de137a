#include "updater/files/filenamecodec.h"

#include <mutex>

namespace {

// Where the bytes of invalid sequences go: the low surrogates U+DC80 to U+DCFF, which no valid
// UTF-8 sequence decodes to.
const ushort EscapeBase = 0xdc00;

bool isEscape(ushort u)
{
    return u >= EscapeBase + 0x80 && u <= EscapeBase + 0xff;
}

// The length of the valid sequence at in, 0 when it is invalid, -1 when it is incomplete (a
// valid beginning that the input ends in).
int validSequence(const uchar *in, int length, uint *codePoint)
{
    const uchar lead = in[0];
    int count = 0;
    uint value = 0;
    uint minimum = 0;
    if (lead < 0x80) {
        *codePoint = lead;
        return 1;
    } else if (lead >= 0xc2 && lead <= 0xdf) {
        count = 2;
        value = lead & 0x1f;
        minimum = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        count = 3;
        value = lead & 0x0f;
        minimum = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        count = 4;
        value = lead & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    for (int i = 1; i < count; ++i) {
        if (i >= length)
            return -1;
        if ((in[i] & 0xc0) != 0x80)
            return 0;
        value = (value << 6) | (in[i] & 0x3f);
        // Overlong forms, surrogates and values beyond U+10FFFF show by the second byte.
        if (i == 1) {
            const uint shift = 6 * uint(count - 2);
            if ((value << shift) + ((1u << shift) - 1) < minimum
                || (count == 3 && (value << shift) >= 0xd800 && (value << shift) <= 0xdfff)
                || (count == 4 && (value << shift) > 0x10ffff)) {
                return 0;
            }
        }
    }
    *codePoint = value;
    return count;
}

} // namespace

void FileNameCodec::install()
{
    static std::once_flag once;
    std::call_once(once, [] {
        QTextCodec *locale = QTextCodec::codecForLocale();
        if (locale && locale->mibEnum() == 106)
            QTextCodec::setCodecForLocale(new FileNameCodec);
    });
}

QByteArray FileNameCodec::name() const
{
    return QByteArrayLiteral("UTF-8 with undecodable bytes kept");
}

int FileNameCodec::mibEnum() const
{
    // Not UTF-8's 106: code that asks Qt for UTF-8 by that number must get Qt's own codec.
    return -106;
}

// Both conversions write into a result sized for the longest outcome and cut it to what was
// written: every file name of the process passes here (a listing's, every path given to the
// system), and appending one character at a time cost more than the file system's own work.
QString FileNameCodec::convertToUnicode(const char *in, int length, ConverterState *state) const
{
    // A sequence that the previous piece of a stream ended in waits in the state.
    QByteArray pending;
    const auto *bytes = reinterpret_cast<const uchar *>(in);
    int size = length;
    if (state && state->remainingChars > 0) {
        for (int k = 0; k < state->remainingChars; ++k)
            pending += char(state->state_data[k]);
        state->remainingChars = 0;
        pending.append(in, length);
        bytes = reinterpret_cast<const uchar *>(pending.constData());
        size = pending.size();
    }

    // A stream's decoder keeps an incomplete sequence at the end for the next piece. A
    // conversion flagged IgnoreHeader is of a whole text: Qt converts each name of a directory
    // listing so and passes over names that leave bytes behind, so they are escaped instead.
    const bool continued = state && !(state->flags & IgnoreHeader);
    // A byte gives one unit at most: a sequence of four gives two.
    QString result(size, Qt::Uninitialized);
    QChar *const begin = result.data();
    QChar *out = begin;
    int i = 0;
    while (i < size) {
        if (bytes[i] < 0x80) {
            *out++ = QChar(ushort(bytes[i++]));
            continue;
        }
        uint codePoint = 0;
        const int count = validSequence(bytes + i, size - i, &codePoint);
        if (count < 0 && continued) {
            state->remainingChars = size - i;
            for (int k = 0; k < size - i; ++k)
                state->state_data[k] = bytes[i + k];
            break;
        }
        if (count <= 0) {
            *out++ = QChar(ushort(EscapeBase + bytes[i]));
            ++i;
            continue;
        }
        if (codePoint > 0xffff) {
            *out++ = QChar(QChar::highSurrogate(codePoint));
            *out++ = QChar(QChar::lowSurrogate(codePoint));
        } else {
            *out++ = QChar(ushort(codePoint));
        }
        i += count;
    }
    result.truncate(int(out - begin));
    return result;
}

QByteArray FileNameCodec::convertFromUnicode(const QChar *in, int length,
                                             ConverterState *state) const
{
    // A unit gives three bytes at most; a high surrogate left by the previous piece and the low
    // one that completes it give four for the one unit here.
    QByteArray result(length * 3 + 1, Qt::Uninitialized);
    char *const begin = result.data();
    char *out = begin;
    // A high surrogate that the previous piece ended in waits in the state.
    ushort high = 0;
    if (state && state->remainingChars > 0) {
        high = ushort(state->state_data[0]);
        state->remainingChars = 0;
    }
    const auto append = [&out](uint codePoint) {
        if (codePoint < 0x80) {
            *out++ = char(codePoint);
        } else if (codePoint < 0x800) {
            *out++ = char(0xc0 | (codePoint >> 6));
            *out++ = char(0x80 | (codePoint & 0x3f));
        } else if (codePoint < 0x10000) {
            *out++ = char(0xe0 | (codePoint >> 12));
            *out++ = char(0x80 | ((codePoint >> 6) & 0x3f));
            *out++ = char(0x80 | (codePoint & 0x3f));
        } else {
            *out++ = char(0xf0 | (codePoint >> 18));
            *out++ = char(0x80 | ((codePoint >> 12) & 0x3f));
            *out++ = char(0x80 | ((codePoint >> 6) & 0x3f));
            *out++ = char(0x80 | (codePoint & 0x3f));
        }
    };
    const auto invalid = [&] {
        *out++ = '?';
        if (state)
            ++state->invalidChars;
    };
    for (int i = 0; i < length; ++i) {
        const ushort u = in[i].unicode();
        if (u < 0x80 && !high) {
            *out++ = char(u);
            continue;
        }
        if (high) {
            if (QChar::isLowSurrogate(u)) {
                append(QChar::surrogateToUcs4(high, u));
                high = 0;
                continue;
            }
            invalid();
            high = 0;
        }
        if (QChar::isHighSurrogate(u)) {
            high = u;
        } else if (isEscape(u)) {
            *out++ = char(u - EscapeBase);
        } else if (QChar::isLowSurrogate(u)) {
            invalid();
        } else {
            append(u);
        }
    }
    if (high) {
        if (state) {
            state->remainingChars = 1;
            state->state_data[0] = high;
        } else {
            invalid();
        }
    }
    result.truncate(int(out - begin));
    return result;
}
