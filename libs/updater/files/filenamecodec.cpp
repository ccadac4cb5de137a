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

QString FileNameCodec::convertToUnicode(const char *in, int length, ConverterState *state) const
{
    // A sequence that the previous piece of a stream ended in waits in the state.
    QByteArray pending;
    if (state && state->remainingChars > 0) {
        for (int k = 0; k < state->remainingChars; ++k)
            pending += char(state->state_data[k]);
        state->remainingChars = 0;
    }
    pending.append(in, length);
    const auto *bytes = reinterpret_cast<const uchar *>(pending.constData());
    const int size = pending.size();

    // A stream's decoder keeps an incomplete sequence at the end for the next piece. A
    // conversion flagged IgnoreHeader is of a whole text: Qt converts each name of a directory
    // listing so and passes over names that leave bytes behind, so they are escaped instead.
    const bool continued = state && !(state->flags & IgnoreHeader);
    QString result;
    result.reserve(size);
    int i = 0;
    while (i < size) {
        uint codePoint = 0;
        const int count = validSequence(bytes + i, size - i, &codePoint);
        if (count < 0 && continued) {
            state->remainingChars = size - i;
            for (int k = 0; k < size - i; ++k)
                state->state_data[k] = bytes[i + k];
            break;
        }
        if (count <= 0) {
            result += QChar(ushort(EscapeBase + bytes[i]));
            ++i;
            continue;
        }
        if (codePoint > 0xffff) {
            result += QChar(QChar::highSurrogate(codePoint));
            result += QChar(QChar::lowSurrogate(codePoint));
        } else {
            result += QChar(ushort(codePoint));
        }
        i += count;
    }
    return result;
}

QByteArray FileNameCodec::convertFromUnicode(const QChar *in, int length,
                                             ConverterState *state) const
{
    QByteArray result;
    result.reserve(length * 3);
    // A high surrogate that the previous piece ended in waits in the state.
    ushort high = 0;
    if (state && state->remainingChars > 0) {
        high = ushort(state->state_data[0]);
        state->remainingChars = 0;
    }
    const auto append = [&result](uint codePoint) {
        if (codePoint < 0x80) {
            result += char(codePoint);
        } else if (codePoint < 0x800) {
            result += char(0xc0 | (codePoint >> 6));
            result += char(0x80 | (codePoint & 0x3f));
        } else if (codePoint < 0x10000) {
            result += char(0xe0 | (codePoint >> 12));
            result += char(0x80 | ((codePoint >> 6) & 0x3f));
            result += char(0x80 | (codePoint & 0x3f));
        } else {
            result += char(0xf0 | (codePoint >> 18));
            result += char(0x80 | ((codePoint >> 12) & 0x3f));
            result += char(0x80 | ((codePoint >> 6) & 0x3f));
            result += char(0x80 | (codePoint & 0x3f));
        }
    };
    const auto invalid = [&] {
        result += '?';
        if (state)
            ++state->invalidChars;
    };
    for (int i = 0; i < length; ++i) {
        const ushort u = in[i].unicode();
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
            result += char(u - EscapeBase);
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
    return result;
}
