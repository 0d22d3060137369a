/*
 * Turns a property-list tree into the bytes of its XML form in two passes over the same tree. The
 * first pass adds up the exact length and refuses what the XML form cannot hold; the second writes
 * into a single buffer of that length through a moving pointer. The writing pass checks neither
 * bounds nor content, so it may run only after measuring has succeeded on the same unchanged
 * value. Each kind of value is therefore handled twice, and a change to the spelling, indentation
 * or line breaks in one pass needs the same change in the other. Depth travels down both
 * recursions, setting the tabs and the length of data lines.
 */
#include "platform/plist/PropertyListXmlWriter.h"

#include "platform/plist/PropertyListFormat.h"

#include <QDateTime>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr char Header[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                          "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                          "<plist version=\"1.0\">\n";
constexpr char Footer[] = "</plist>\n";

// "1234-12-31T23:59:59Z"
constexpr qsizetype DateLength = 20;
// Data lines hold fewer bytes the deeper they are indented, down to a floor at depth 8.
constexpr int DeepestDataIndent = 8;

// Counts up to the terminating NUL, which is left out, and can be evaluated at compile time.
constexpr qsizetype literalLength(const char *text)
{
    return qsizetype(std::char_traits<char>::length(text));
}

// What each ASCII character adds to its own byte when written: the markup characters
// and the carriage return (which a reader would otherwise turn into a line feed) become
// references; NUL cannot be written at all (-1).
constexpr auto asciiExtra = [] {
    // The array sits in a struct because a lambda cannot return a bare array by value. Indexes
    // must be below 128, so users of the table compare the character with 0x80 first.
    struct Table
    {
        // Explicitly signed: plain char is unsigned on some platforms, where -1 would read as 255
        // and NUL would no longer be refused.
        signed char extra[128] {};
    } table;
    table.extra[0] = -1;
    table.extra[int('&')] = 4; // &amp;
    table.extra[int('<')] = 3; // &lt;
    table.extra[int('>')] = 3; // &gt;
    table.extra[int('\r')] = 4; // &#13;
    return table;
}();

int dataIndent(int depth)
{
    return std::min(depth, DeepestDataIndent);
}
// A line aims at 76 columns with a tab counted as 8, and four base64 characters carry three bytes.
// Depth 0 gives 76 / 4 = 19 groups, or 57 bytes; depth 1 gives 68 / 4 = 17 groups, or 51 bytes;
// from depth 8 on it stays at 12 / 4 = 3 groups, or 9 bytes. The result is a multiple of three, so
// padding can occur only at the very end of the data.
qsizetype dataBytesPerLine(int depth)
{
    return qsizetype((76 - (dataIndent(depth) << 3)) >> 2) * 3;
}

// C++ division cuts toward zero, so one is taken off when there is a remainder and the signs
// differ: -1 / 1000 is 0 but floors to -1, while -1000 / 1000 has no remainder and stays -1.
qint64 floorDiv(qint64 a, qint64 b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Writes a real at out (at most 24 characters) and answers its length; the first pass
// formats it too, so that both agree. Infinities, NaN and the zeros have fixed spellings.
int formatReal(char *out, double value)
{
    if (std::isnan(value)) {
        std::memcpy(out, "nan", 3);
        return 3;
    }
    if (std::isinf(value)) {
        std::memcpy(out, value > 0 ? "+infinity" : "-infinity", 9);
        return 9;
    }
    // Negative zero compares equal to 0.0 as well, so its sign is dropped here; to_chars would
    // spell the two as "0" and "-0".
    if (value == 0.0) { // both zeros
        std::memcpy(out, "0.0", 3);
        return 3;
    }
    // As printf's "%.17g", without its dependence on the locale's decimal point.
    const auto result = std::to_chars(out, out + 32, value, std::chars_format::general, 17);
    // Seventeen significant digits let a double be read back unchanged; 0.1 comes out as
    // 0.10000000000000001. The longest spelling has a sign, 17 digits, a point and an exponent
    // such as e-308: 1 + 17 + 1 + 5 = 24. to_chars adds no NUL, so the length comes from the end
    // pointer.
    return int(result.ptr - out);
}

// Keeps no state between calls: everything the passes need is handed down as arguments, and each
// writing helper answers the position just after what it wrote.
class XmlWriter
{
public:
    QByteArray write(const PropertyList &root)
    {
        const qsizetype body = measure(root, 0);
        if (body < 0)
            return {};
        // The single 1 is the line feed after the root element, which neither pass counts as part
        // of a value.
        const qsizetype total = literalLength(Header) + body + 1 + literalLength(Footer);
        // The bytes start out undefined, so the second pass has to fill every one of them.
        QByteArray out(total, Qt::Uninitialized);
        char *p = out.data();
        p = put(p, Header, literalLength(Header));
        p = writeValue(p, root, 0);
        *p++ = '\n';
        p = put(p, Footer, literalLength(Footer));
        // Catches the two passes disagreeing, but only in builds with assertions enabled. Too
        // short a measure would mean writing past the buffer, too long a one would leave undefined
        // bytes at the end.
        Q_ASSERT(p == out.constData() + total);
        return out;
    }

private:
    // ---------------------------------------------------------------------------------
    // First pass: the length of a value's XML, without its indentation and line end;
    // -1 when it cannot be written. depth counts the containers above the value.

    qsizetype measure(const PropertyList &value, int depth)
    {
        switch (value.type()) {
        case PropertyList::Type::Null:
            return -1;
        case PropertyList::Type::String: {
            const qsizetype text = measureText(*value.stringValue());
            return text < 0 ? -1 : literalLength("<string></string>") + text;
        }
        case PropertyList::Type::Integer: {
            // A signed 64-bit integer takes at most 20 characters, the sign included, so the
            // conversion cannot run out of room.
            char digits[24];
            const auto result = std::to_chars(digits, digits + sizeof digits, *value.asInteger());
            return literalLength("<integer></integer>") + (result.ptr - digits);
        }
        case PropertyList::Type::Real: {
            char digits[32];
            return literalLength("<real></real>") + formatReal(digits, *value.asReal());
        }
        case PropertyList::Type::Boolean:
            return *value.asBoolean() ? literalLength("<true/>") : literalLength("<false/>");
        case PropertyList::Type::Date: {
            const qint64 msecs = value.asDate()->toMSecsSinceEpoch();
            // The last permitted second is admitted whole: a date 999 ms into it still floors to
            // 23:59:59, so the bound lies 1000 ms later and is exclusive.
            if (msecs < PropertyListFormat::FirstXmlDateMSecs || msecs >= PropertyListFormat::LastXmlDateMSecs + 1000)
                return -1;
            return literalLength("<date></date>") + DateLength;
        }
        case PropertyList::Type::Data:
            return measureData(value.asData()->size(), depth);
        case PropertyList::Type::Array: {
            // With the root at depth 0, at most MaximumDepth containers can be nested. This also
            // bounds the recursion of the writing pass, which has no such check of its own.
            if (depth >= PropertyList::MaximumDepth)
                return -1;
            const PropertyList::Array &array = *value.asArray();
            if (array.isEmpty())
                return literalLength("<array/>");
            // "<array>\n", each element indented on a line of its own, "</array>" indented.
            qsizetype length = literalLength("<array>\n</array>") + depth;
            for (const PropertyList &element : array) {
                const qsizetype child = measure(element, depth + 1);
                if (child < 0)
                    return -1;
                // Tabs, the element and a line feed. An array holding just true at depth 0
                // measures 16 for its tags plus 1 + 7 + 1, 25 in all.
                length += depth + 1 + child + 1;
            }
            return length;
        }
        case PropertyList::Type::Dictionary: {
            if (depth >= PropertyList::MaximumDepth)
                return -1;
            const PropertyList::Dictionary &dictionary = *value.asDictionary();
            if (dictionary.isEmpty())
                return literalLength("<dict/>");
            qsizetype length = literalLength("<dict>\n</dict>") + depth;
            constexpr qsizetype keyTags = literalLength("<key></key>\n");
            for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it) {
                const qsizetype key = measureText(it.key());
                if (key < 0)
                    return -1;
                const qsizetype child = measure(it.value(), depth + 1);
                if (child < 0)
                    return -1;
                // An entry takes two lines, key and value, each with its own tabs. Key "a" with
                // the value true at depth 0 adds 1 + 12 + 1 for the key line and 1 + 7 + 1 for the
                // value line, 23 in all.
                length += depth + 1 + keyTags + key + depth + 1 + child + 1;
            }
            return length;
        }
        }
        return -1;
    }

    static qsizetype measureData(qsizetype size, int depth)
    {
        // "<data>\n", lines of base64 indented, "</data>" indented as the tag itself.
        qsizetype length = literalLength("<data>\n</data>") + depth;
        // Empty data has no base64 lines, but still puts its two tags on separate lines instead of
        // using a self-closing tag.
        if (size == 0)
            return length;
        const qsizetype perLine = dataBytesPerLine(depth);
        const qsizetype lines = (size + perLine - 1) / perLine;
        // Since full lines hold whole groups of three, the base64 length can be taken over all the
        // bytes at once. 60 bytes at depth 1 need two lines of up to 51: 2 * (1 + 1) for tabs and
        // line feeds, 20 * 4 = 80 characters, and 15 for the tags with the closing indentation, 99
        // in all.
        return length + lines * (dataIndent(depth) + 1) + (size + 2) / 3 * 4;
    }

    // UTF-8 length of a text with its references; -1 for a text holding NUL. A text with
    // an unpaired surrogate is measured as its repair (see repaired()).
    static qsizetype measureText(const QString &text)
    {
        const char16_t *c = reinterpret_cast<const char16_t *>(text.constData());
        const qsizetype n = text.size();
        // Starts at one byte per UTF-16 unit; the loop adds only what a character needs beyond
        // that. "a" followed by U+20AC starts at 2 and gains 2, for 1 + 3 bytes.
        qsizetype length = n;
        qsizetype i = 0;
        while (i < n) {
            i += plainRun(c + i, n - i);
            if (i == n)
                break;
            const char16_t u = c[i++];
            if (u < 0x80) {
                const int extra = asciiExtra.extra[u];
                if (extra < 0)
                    return -1;
                length += extra;
            } else if (u < 0x800) {
                length += 1;
            } else if ((u & 0xF800) != 0xD800) {
                length += 2;
            } else if (u < 0xDC00 && i < n && (c[i] & 0xFC00) == 0xDC00) {
                length += 2; // two units, four bytes
                ++i;
            } else {
                // Drops the count so far and measures the whole repaired copy. That copy has no
                // unpaired surrogate left, so this happens at most once per text.
                return measureText(repaired(text));
            }
        }
        return length;
    }

    // How many characters from c on are written as themselves, one byte each: ASCII
    // but for NUL, the markup characters and the carriage return. Most texts are all of
    // it, so eight characters are looked at a time where the processor allows.
    static qsizetype plainRun(const char16_t *c, qsizetype n)
    {
        qsizetype i = 0;
#if defined(__SSE2__)
        // Selects bits 7 to 15 of each unit; all of them are zero exactly when the unit is ASCII.
        const __m128i high = _mm_set1_epi16(short(0xFF80));
        const __m128i zero = _mm_setzero_si128();
        for (; i + 8 <= n; i += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(c + i));
            const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(v, high), zero);
            // NUL and the four comparisons below must name the same characters as the nonzero
            // entries of asciiExtra. A character added to the table alone would be skipped here as
            // plain and written unescaped.
            __m128i special = _mm_cmpeq_epi16(v, zero);
            special = _mm_or_si128(special, _mm_cmpeq_epi16(v, _mm_set1_epi16('&')));
            special = _mm_or_si128(special, _mm_cmpeq_epi16(v, _mm_set1_epi16('<')));
            special = _mm_or_si128(special, _mm_cmpeq_epi16(v, _mm_set1_epi16('>')));
            special = _mm_or_si128(special, _mm_cmpeq_epi16(v, _mm_set1_epi16('\r')));
            const unsigned stop
                = unsigned(_mm_movemask_epi8(special)) | (~unsigned(_mm_movemask_epi8(ascii)) & 0xFFFFu);
            // The mask holds two bits per character, so the lowest set bit halved is the index of
            // the first character to stop at. A "<" at index 2 sets bits 4 and 5, and 4 / 2 gives
            // 2.
            if (stop != 0)
                return i + qsizetype(std::countr_zero(stop) / 2);
        }
#endif
        // Takes the last characters, fewer than eight, or the whole text where SSE2 is not
        // available. The comparison with 0x80 comes first to keep the table index in range.
        while (i < n && c[i] < 0x80 && asciiExtra.extra[c[i]] == 0)
            ++i;
        return i;
    }

    // An unpaired surrogate cannot be spelled in UTF-8: it is replaced the way every
    // other writer of this program replaces it, through Qt's conversion.
    static QString repaired(const QString &text)
    {
        return QString::fromUtf8(text.toUtf8());
    }

    // ---------------------------------------------------------------------------------
    // Second pass: the writing, into room the first pass measured.

    static char *put(char *p, const char *bytes, qsizetype length)
    {
        std::memcpy(p, bytes, size_t(length));
        return p + length;
    }

    // For string literals: N includes the terminating NUL, which must not reach the output, hence
    // N - 1.
    template <size_t N> static char *put(char *p, const char (&literal)[N])
    {
        return put(p, literal, N - 1);
    }

    static char *indent(char *p, int depth)
    {
        std::memset(p, '\t', size_t(depth));
        return p + depth;
    }

    // Characters plainRun() found, one byte each.
    static char *putPlain(char *p, const char16_t *c, qsizetype n)
    {
        qsizetype i = 0;
#if defined(__SSE2__)
        for (; i + 8 <= n; i += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(c + i));
            // Packing narrows each unit to a byte with saturation, which changes nothing below
            // 0x80. Only the lower eight bytes are stored, so no byte past the run is touched.
            _mm_storel_epi64(reinterpret_cast<__m128i *>(p + i), _mm_packus_epi16(v, v));
        }
#endif
        for (; i < n; ++i)
            p[i] = char(c[i]);
        return p + n;
    }

    static char *writeText(char *p, const QString &text)
    {
        // Kept so that a text found to need repair can be written again from its first character.
        char *const start = p;
        const char16_t *c = reinterpret_cast<const char16_t *>(text.constData());
        const qsizetype n = text.size();
        qsizetype i = 0;
        while (i < n) {
            const qsizetype run = plainRun(c + i, n - i);
            p = putPlain(p, c + i, run);
            i += run;
            if (i == n)
                break;
            const char16_t u = c[i++];
            if (u < 0x80) {
                // These references must be as long as asciiExtra says: one byte for the character
                // itself plus its extra.
                switch (u) {
                case '&':
                    p = put(p, "&amp;");
                    break;
                case '<':
                    p = put(p, "&lt;");
                    break;
                case '>':
                    p = put(p, "&gt;");
                    break;
                default: // the carriage return; NUL was refused while measuring
                    p = put(p, "&#13;");
                    break;
                }
            } else if (u < 0x800) {
                *p++ = char(0xC0 | (u >> 6));
                *p++ = char(0x80 | (u & 0x3F));
            } else if ((u & 0xF800) != 0xD800) {
                *p++ = char(0xE0 | (u >> 12));
                *p++ = char(0x80 | ((u >> 6) & 0x3F));
                *p++ = char(0x80 | (u & 0x3F));
            } else if (u < 0xDC00 && i < n && (c[i] & 0xFC00) == 0xDC00) {
                // Each half of the pair carries ten bits of the code point above 0x10000. D83D
                // DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                const char32_t code = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(c[i]) - 0xDC00);
                *p++ = char(0xF0 | (code >> 18));
                *p++ = char(0x80 | ((code >> 12) & 0x3F));
                *p++ = char(0x80 | ((code >> 6) & 0x3F));
                *p++ = char(0x80 | (code & 0x3F));
                ++i;
            } else {
                // The room was measured for the repaired text, so starting over at its beginning
                // fills that room exactly.
                return writeText(start, repaired(text)); // over what was written of it
            }
        }
        return p;
    }

    // Relies on measuring having confined the date to the years 1 to 9999; the fixed twenty
    // characters have no room for a sign or a fifth digit.
    static char *writeDate(char *p, const QDateTime &date)
    {
        // Whole seconds, floored (a date before a whole second is still in that second).
        const qint64 seconds = floorDiv(date.toMSecsSinceEpoch(), 1000);
        qint64 days = floorDiv(seconds, 86400);
        const int secondOfDay = int(seconds - days * 86400);
        // Days since 1970-01-01 to a civil date, in eras of 400 years.
        days += 719468;
        // The shift makes day 0 the 1st of March of year 0. With years starting in March, a leap
        // day falls at the end of its year and the month lengths follow one formula. An era of 400
        // years has 146097 days.
        const qint64 era = floorDiv(days, 146097);
        const int dayOfEra = int(days - era * 146097);
        // Takes out the leap days passed so far, so that dividing by 365 gives a year from 0 to
        // 399. For 1970-01-01, era 4 and day 135080 give (135080 - 92 + 3 - 0) / 365 = 369.
        const int yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
        const int dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
        // Months count from March as 0, and (153 * m + 2) / 5 is the number of days before month
        // m: 0, 31, 61, 92 and so on. Day 306 of the year gives month 10 and day 306 - 306 + 1 =
        // 1, the 1st of January.
        const int shiftedMonth = (5 * dayOfYear + 2) / 153;
        const int day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
        const int month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
        // January and February close a year that began in March, so they belong to the next civil
        // year: 4 * 400 + 369 + 1 = 1970.
        const int year = int(era * 400 + yearOfEra + (month <= 2 ? 1 : 0));

        // Two digits with a leading zero, for values from 0 to 99. The year goes through it in
        // halves, so year 5 becomes "00" and "05".
        const auto two = [](char *at, int value) {
            at[0] = char('0' + value / 10);
            at[1] = char('0' + value % 10);
        };
        p = put(p, "<date>");
        two(p, year / 100);
        two(p + 2, year % 100);
        p[4] = '-';
        two(p + 5, month);
        p[7] = '-';
        two(p + 8, day);
        p[10] = 'T';
        two(p + 11, secondOfDay / 3600);
        p[13] = ':';
        two(p + 14, secondOfDay / 60 % 60);
        p[16] = ':';
        two(p + 17, secondOfDay % 60);
        p[19] = 'Z';
        p += DateLength;
        return put(p, "</date>");
    }

    static char *writeData(char *p, const QByteArray &bytes, int depth)
    {
        static constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        p = put(p, "<data>\n");
        const uchar *in = reinterpret_cast<const uchar *>(bytes.constData());
        const qsizetype size = bytes.size();
        const qsizetype perLine = dataBytesPerLine(depth); // a multiple of three
        for (qsizetype line = 0; line < size; line += perLine) {
            // Data lines stop gaining tabs at depth 8, while the closing tag below gets the full
            // depth; measureData() counts the two the same way.
            p = indent(p, dataIndent(depth));
            const qsizetype end = std::min(size, line + perLine);
            qsizetype i = line;
            for (; i + 3 <= end; i += 3) {
                // Three bytes form 24 bits, read as four indexes of six bits: 4D 61 6E becomes
                // "TWFu".
                const quint32 group = (quint32(in[i]) << 16) | (quint32(in[i + 1]) << 8) | in[i + 2];
                p[0] = Alphabet[group >> 18];
                p[1] = Alphabet[(group >> 12) & 0x3F];
                p[2] = Alphabet[(group >> 6) & 0x3F];
                p[3] = Alphabet[group & 0x3F];
                p += 4;
            }
            // One or two bytes can be left over only on the last line. They still make four
            // characters, filled up with "=": the single byte 4D becomes "TQ==", and two bytes end
            // in one "=".
            if (i < end) {
                const bool two = i + 1 < end;
                const quint32 group = (quint32(in[i]) << 16) | (two ? quint32(in[i + 1]) << 8 : 0);
                p[0] = Alphabet[group >> 18];
                p[1] = Alphabet[(group >> 12) & 0x3F];
                p[2] = two ? Alphabet[(group >> 6) & 0x3F] : '=';
                p[3] = '=';
                p += 4;
            }
            *p++ = '\n';
        }
        p = indent(p, depth);
        return put(p, "</data>");
    }

    // Expects p to stand after the indentation and leaves the line end to the caller, matching
    // what measure() counts for a value.
    static char *writeValue(char *p, const PropertyList &value, int depth)
    {
        switch (value.type()) {
        case PropertyList::Type::String:
            p = put(p, "<string>");
            p = writeText(p, *value.stringValue());
            return put(p, "</string>");
        case PropertyList::Type::Integer:
            p = put(p, "<integer>");
            // The limit of 24 exceeds the 20 characters an integer can need, so the conversion
            // succeeds and its end pointer is the next position.
            p = std::to_chars(p, p + 24, *value.asInteger()).ptr;
            return put(p, "</integer>");
        case PropertyList::Type::Real:
            p = put(p, "<real>");
            p += formatReal(p, *value.asReal());
            return put(p, "</real>");
        case PropertyList::Type::Boolean:
            return *value.asBoolean() ? put(p, "<true/>") : put(p, "<false/>");
        case PropertyList::Type::Date:
            return writeDate(p, *value.asDate());
        case PropertyList::Type::Data:
            return writeData(p, *value.asData(), depth);
        case PropertyList::Type::Array: {
            const PropertyList::Array &array = *value.asArray();
            if (array.isEmpty())
                return put(p, "<array/>");
            p = put(p, "<array>\n");
            for (const PropertyList &element : array) {
                p = indent(p, depth + 1);
                p = writeValue(p, element, depth + 1);
                *p++ = '\n';
            }
            p = indent(p, depth);
            return put(p, "</array>");
        }
        case PropertyList::Type::Dictionary: {
            const PropertyList::Dictionary &dictionary = *value.asDictionary();
            if (dictionary.isEmpty())
                return put(p, "<dict/>");
            p = put(p, "<dict>\n");
            for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it) {
                p = indent(p, depth + 1);
                p = put(p, "<key>");
                p = writeText(p, it.key());
                p = put(p, "</key>\n");
                p = indent(p, depth + 1);
                p = writeValue(p, it.value(), depth + 1);
                *p++ = '\n';
            }
            p = indent(p, depth);
            return put(p, "</dict>");
        }
        case PropertyList::Type::Null:
            break; // refused while measuring
        }
        return p;
    }
};

} // namespace

namespace PropertyListXmlWriter {

// Empty when the tree holds something the XML form cannot express. A successful result contains at
// least the header and footer, so an empty one is an unambiguous sign of refusal.
QByteArray write(const PropertyList &root)
{
    return XmlWriter().write(root);
}

} // namespace PropertyListXmlWriter
