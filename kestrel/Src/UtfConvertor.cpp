#include "UtfConvertor.h"

#include "Errors.h"
#include "AnsiString.h"
#include "UnicodeString.h"

namespace Kst {

namespace {

const char32_t kMaxCodePoint = 0x10FFFF;

bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
bool IsContinuation(unsigned char byte) { return byte >= 0x80 && byte <= 0xBF; }

char32_t CombineSurrogates(char32_t high, char32_t low) {
    return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

// One sequence as the lead byte table allows it: the second byte has a narrower range after E0,
// F0 and F4, so overlong forms and values above U+10FFFF never pass. Returns the sequence length
// (1 to 4), or 0 for an invalid sequence or one cut short by the end of the input.
int DecodeSequence(const unsigned char* bytes, int available, char32_t& codePoint) {
    const unsigned char lead = bytes[0];
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    int length;
    unsigned char secondLow = 0x80, secondHigh = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            secondLow = 0xA0;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            secondLow = 0x90;
        else if (lead == 0xF4)
            secondHigh = 0x8F;
    } else {
        return 0;
    }
    if (available < length || bytes[1] < secondLow || bytes[1] > secondHigh)
        return 0;
    for (int i = 2; i < length; ++i) {
        if (!IsContinuation(bytes[i]))
            return 0;
    }
    switch (length) {
    case 2:
        codePoint = (char32_t(lead & 0x1F) << 6) | (bytes[1] & 0x3F);
        break;
    case 3:
        codePoint = (char32_t(lead & 0x0F) << 12) | (char32_t(bytes[1] & 0x3F) << 6) |
                    (bytes[2] & 0x3F);
        break;
    default:
        codePoint = (char32_t(lead & 0x07) << 18) | (char32_t(bytes[1] & 0x3F) << 12) |
                    (char32_t(bytes[2] & 0x3F) << 6) | (bytes[3] & 0x3F);
        break;
    }
    return length;
}

// One character of UTF-8 input: 1 to 4 bytes, or 6 for a surrogate pair written as two
// three-byte sequences. ED is not restricted by the lead byte table, so encoded surrogates
// arrive here; only a high one directly followed by a low one makes a character. Returns 0 at
// a 0 byte, an invalid sequence or one cut short by the end.
int DecodeUtf8Char(const char* utf8, int available, char32_t& codePoint) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(utf8);
    if (available <= 0 || bytes[0] == 0)
        return 0;
    char32_t first = 0;
    const int length = DecodeSequence(bytes, available, first);
    if (length != 3 || (!IsHighSurrogate(first) && !IsLowSurrogate(first))) {
        codePoint = first;
        return length;
    }
    if (IsLowSurrogate(first))
        return 0;
    char32_t second = 0;
    if (DecodeSequence(bytes + 3, available - 3, second) != 3 || !IsLowSurrogate(second))
        return 0;
    codePoint = CombineSurrogates(first, second);
    return 6;
}

// One character of UTF-16 input: the units it takes (1 or 2), or 0 at a 0 unit, a lone low
// surrogate or a high surrogate without its low partner.
int DecodeUtf16Char(const wchar_t* text, int available, char32_t& codePoint) {
    if (available <= 0)
        return 0;
    const char32_t unit = static_cast<char16_t>(text[0]);
    if (unit == 0 || IsLowSurrogate(unit))
        return 0;
    if (!IsHighSurrogate(unit)) {
        codePoint = unit;
        return 1;
    }
    if (available < 2)
        return 0;
    const char32_t low = static_cast<char16_t>(text[1]);
    if (!IsLowSurrogate(low))
        return 0;
    codePoint = CombineSurrogates(unit, low);
    return 2;
}

// One code point of UTF-32 input: 1, or 0 at 0, a surrogate value or a value above U+10FFFF.
int DecodeUtf32Char(const char32_t* text, int available, char32_t& codePoint) {
    if (available <= 0)
        return 0;
    const char32_t value = text[0];
    if (value == 0 || value > kMaxCodePoint || IsHighSurrogate(value) || IsLowSurrogate(value))
        return 0;
    codePoint = value;
    return 1;
}

// Writers: each stores one code point if it fits and returns the units written, or -1.
int EncodeUtf8(char32_t codePoint, char* out, int room) {
    if (codePoint < 0x80) {
        if (room < 1)
            return -1;
        out[0] = static_cast<char>(codePoint);
        return 1;
    }
    if (codePoint < 0x800) {
        if (room < 2)
            return -1;
        out[0] = static_cast<char>(0xC0 | (codePoint >> 6));
        out[1] = static_cast<char>(0x80 | (codePoint & 0x3F));
        return 2;
    }
    if (codePoint < 0x10000) {
        if (room < 3)
            return -1;
        out[0] = static_cast<char>(0xE0 | (codePoint >> 12));
        out[1] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (codePoint & 0x3F));
        return 3;
    }
    if (room < 4)
        return -1;
    out[0] = static_cast<char>(0xF0 | (codePoint >> 18));
    out[1] = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (codePoint & 0x3F));
    return 4;
}

int EncodeUtf16(char32_t codePoint, wchar_t* out, int room) {
    if (codePoint < 0x10000) {
        if (room < 1)
            return -1;
        out[0] = static_cast<wchar_t>(codePoint);
        return 1;
    }
    if (room < 2)
        return -1;
    codePoint -= 0x10000;
    out[0] = static_cast<wchar_t>(0xD800 + (codePoint >> 10));
    out[1] = static_cast<wchar_t>(0xDC00 + (codePoint & 0x3FF));
    return 2;
}

int EncodeUtf32(char32_t codePoint, char32_t* out, int room) {
    if (room < 1)
        return -1;
    out[0] = codePoint;
    return 1;
}

// Size of a code point in the output encoding, for counting without writing.
int Utf8Size(char32_t codePoint) {
    return codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4;
}
int Utf16Size(char32_t codePoint) { return codePoint < 0x10000 ? 1 : 2; }

// The one conversion loop behind every function. With a null `out` it only counts what would
// be written. `terminate` adds a 0 element after the result (the UTF-32 array results).
template <class TIn, class TOut, class TDecode, class TEncode, class TSize>
int Convert(const TIn* text, int count, TOut* out, int outCapacity, int& written, bool terminate,
            TDecode decode, TEncode encode, TSize size) {
    written = 0;
    int consumed = 0;
    while (consumed < count) {
        char32_t codePoint = 0;
        const int taken = decode(text + consumed, count - consumed, codePoint);
        if (taken == 0)
            break;
        if (out) {
            const int units = encode(codePoint, out + written, outCapacity - written);
            if (units < 0)
                return -1;
            written += units;
        } else {
            written += size(codePoint);
        }
        consumed += taken;
    }
    if (terminate && out) {
        if (written >= outCapacity)
            return -1;
        out[written] = 0;
    }
    return consumed;
}

int Utf32Size(char32_t) { return 1; }

}  // namespace

int CUtfConvertor::Utf8ToUtf16Length(const char* utf8, int byteCount) {
    int written;
    Convert(utf8, byteCount, static_cast<wchar_t*>(nullptr), 0, written, false, DecodeUtf8Char,
            EncodeUtf16, Utf16Size);
    return written;
}

int CUtfConvertor::Utf8ToUtf16(const char* utf8, int byteCount, wchar_t* out, int outCapacity,
                               int& written) {
    if (!out)
        outCapacity = 0;
    wchar_t dummy;
    return Convert(utf8, byteCount, out ? out : &dummy, outCapacity, written, false,
                   DecodeUtf8Char, EncodeUtf16, Utf16Size);
}

int CUtfConvertor::Utf8ToUnicodeString(const char* utf8, int byteCount, CUnicodeString& result) {
    const int length = Utf8ToUtf16Length(utf8, byteCount);
    result.Empty();
    if (length == 0)
        return 0;
    int written;
    const int consumed = Utf8ToUtf16(utf8, byteCount, result.GetBuffer(length), length, written);
    result.SetLength(written);
    return consumed;
}

int CUtfConvertor::Utf16ToUtf8(const wchar_t* text, int count, char* out, int outCapacity,
                               int& written) {
    if (!out)
        outCapacity = 0;
    char dummy;
    return Convert(text, count, out ? out : &dummy, outCapacity, written, false, DecodeUtf16Char,
                   EncodeUtf8, Utf8Size);
}

int CUtfConvertor::Utf16ToUtf8String(const wchar_t* text, int count, CAnsiString& result) {
    int length;
    Convert(text, count, static_cast<char*>(nullptr), 0, length, false, DecodeUtf16Char,
            EncodeUtf8, Utf8Size);
    result.Empty();
    if (length == 0)
        return 0;
    int written;
    const int consumed = Utf16ToUtf8(text, count, result.GetBuffer(length), length, written);
    result.SetLength(written);
    return consumed;
}

int CUtfConvertor::Utf8ToUtf32(const char* utf8, int byteCount, char32_t* out, int outCapacity,
                               int& written) {
    if (!out)
        outCapacity = 0;
    char32_t dummy;
    return Convert(utf8, byteCount, out ? out : &dummy, outCapacity, written, true,
                   DecodeUtf8Char, EncodeUtf32, Utf32Size);
}

int CUtfConvertor::Utf32ToUtf8(const char32_t* text, int count, char* out, int outCapacity,
                               int& written) {
    if (!out)
        outCapacity = 0;
    char dummy;
    return Convert(text, count, out ? out : &dummy, outCapacity, written, false, DecodeUtf32Char,
                   EncodeUtf8, Utf8Size);
}

int CUtfConvertor::Utf16ToUtf32(const wchar_t* text, int count, char32_t* out, int outCapacity,
                                int& written) {
    if (!out)
        outCapacity = 0;
    char32_t dummy;
    return Convert(text, count, out ? out : &dummy, outCapacity, written, true, DecodeUtf16Char,
                   EncodeUtf32, Utf32Size);
}

int CUtfConvertor::Utf32ToUtf16(const char32_t* text, int count, wchar_t* out, int outCapacity,
                                int& written) {
    if (!out)
        outCapacity = 0;
    wchar_t dummy;
    return Convert(text, count, out ? out : &dummy, outCapacity, written, false, DecodeUtf32Char,
                   EncodeUtf16, Utf16Size);
}

int CUtfConvertor::AppendUtf8Char(const char* utf8, int& byteCount, CUnicodeString& result) {
    if (!Assert(byteCount > 0, L"Src\\UtfConvertor", 264)) {
        byteCount = 0;
        return 0;
    }
    char32_t codePoint = 0;
    const int taken = DecodeUtf8Char(utf8, byteCount, codePoint);
    if (taken > 0) {
        wchar_t units[2];
        result.Append(units, EncodeUtf16(codePoint, units, 2));
    }
    byteCount = taken;
    return taken;
}

}  // namespace Kst
