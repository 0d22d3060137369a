/*
 * Checks that property lists survive being written and read in the XML and binary forms, and that
 * damaged or oversized input is refused with a reason. Values built in code go through serialize
 * and parse and are compared for equality, while small helpers assemble binary documents byte by
 * byte for input that the writer would not produce. Many binary cases are read twice, through
 * parse and through libplist's tree, and both results must match. Such documents pass
 * PropertyListInputCheck first, since libplist can abort or overflow its stack on some of them.
 */
#include "platform/plist/PropertyList.h"
#include "platform/plist/PropertyListBinaryReader.h"
#include "platform/plist/PropertyListConversion.h"
#include "platform/plist/PropertyListInputCheck.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPoint>
#include <QTemporaryDir>
#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <sys/stat.h>

namespace {

using Format = PropertyList::Format;

// XML 1.0 does not allow this character, neither raw nor as a reference, so texts that hold it
// show that the XML form here goes beyond a strict parser.
const QString Esc = QString(QChar(0x1B));

// Takes milliseconds since 1970, while binary property lists count seconds from 2001-01-01. That
// date is 978307200000 here, the number that recurs in the tests below.
QDateTime utc(qint64 msecsSince1970)
{
    return QDateTime::fromMSecsSinceEpoch(msecsSince1970, QTimeZone::utc());
}

// One value of every kind, with the awkward corners each kind has.
PropertyList everyKind()
{
    PropertyList::Dictionary nested;
    nested.insert(QStringLiteral("empty array"), PropertyList::array());
    nested.insert(QStringLiteral("empty dict"), PropertyList::dictionary());
    // A null QString still makes a string value, an empty one, and not a null property list, which
    // could not be written.
    nested.insert(QStringLiteral("empty string"), PropertyList(QString()));
    nested.insert(QStringLiteral("empty data"), PropertyList::data(QByteArray()));

    // The values spread over the binary widths: 255 is the last to fit one byte, 70000 needs four,
    // and negative numbers take eight whatever their size.
    PropertyList::Array integers { PropertyList::integer(0), PropertyList::integer(-1), PropertyList::integer(255),
        PropertyList::integer(-300), PropertyList::integer(70000),
        PropertyList::integer(std::numeric_limits<qint64>::max()),
        PropertyList::integer(std::numeric_limits<qint64>::min()) };
    // 0.1 and 1/3 come back equal from text only if enough digits are written, and 5e-324 is the
    // smallest double above zero, which careless formatting turns into 0.
    PropertyList::Array reals { PropertyList::real(0.1), PropertyList::real(-2.5), PropertyList::real(1e300),
        PropertyList::real(5e-324), PropertyList::real(1.0 / 3) };
    PropertyList::Array dates {
        PropertyList::date(utc(978307200000LL)), // the reference date itself
        PropertyList::date(utc(978307200000LL - 500)), // half a second before it
        PropertyList::date(utc(0)),
        PropertyList::date(utc(64092211200000LL)), // 4001-01-01, beyond 32-bit seconds
        PropertyList::date(utc(-2208988800000LL + 250)), // 1900-01-01, before 32-bit seconds
    };

    PropertyList::Dictionary root;
    root.insert(QStringLiteral("string"), PropertyList(QStringLiteral("plain")));
    root.insert(QStringLiteral("unicode"), PropertyList(QStringLiteral("é ü 日本 \U0001F600")));
    root.insert(Esc + QStringLiteral("File") + Esc + QStringLiteral("Save…"), PropertyList(QStringLiteral("@$s")));
    root.insert(QString(QChar(0xF702)) + Esc, PropertyList(Esc + QChar(0xE000) + QChar(0xF8FF)));
    root.insert(QStringLiteral("markup <&>\"'"), PropertyList(QStringLiteral("a < b && c > d")));
    root.insert(QStringLiteral("integers"), PropertyList(integers));
    root.insert(QStringLiteral("reals"), PropertyList(reals));
    root.insert(QStringLiteral("dates"), PropertyList(dates));
    root.insert(QStringLiteral("true"), PropertyList::boolean(true));
    root.insert(QStringLiteral("false"), PropertyList::boolean(false));
    // The length is given because the first byte is zero; without it the array would be built as
    // an empty C string.
    root.insert(QStringLiteral("data"), PropertyList::data(QByteArray("\x00\x01\xff\x1b", 4)));
    root.insert(QStringLiteral("nested"), PropertyList(nested));
    return PropertyList(root);
}

class RoundTrip : public ::testing::TestWithParam<Format>
{
};

TEST_P(RoundTrip, EveryKindComesBackEqual)
{
    const PropertyList original = everyKind();
    const QByteArray bytes = original.serialize(GetParam());
    ASSERT_FALSE(bytes.isEmpty());

    QString error;
    // Starts as the format that was not used, so the check below passes only if parse really sets
    // it.
    Format format = GetParam() == Format::Xml ? Format::Binary : Format::Xml;
    const PropertyList back = PropertyList::parse(bytes, &error, &format);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_EQ(format, GetParam());
    PropertyList expected = original;
    if (GetParam() == Format::Xml) {
        // XML keeps whole seconds only.
        PropertyList::Array dates = *original.value(QStringLiteral("dates")).asArray();
        for (PropertyList &date : dates) {
            const qint64 ms = date.asDate()->toMSecsSinceEpoch();
            // Rounds down to a whole second, also before 1970, where % gives a negative remainder.
            // For -2208988799750 the remainder is -750, which becomes 250, and subtracting that
            // gives -2208988800000. Plain truncation would land a second too late.
            date = PropertyList::date(utc(ms - ((ms % 1000) + 1000) % 1000));
        }
        expected.insert(QStringLiteral("dates"), PropertyList(dates));
    }
    // Comparing entry by entry names the key that differs; the whole comparison afterwards also
    // catches keys that should not be there.
    for (const QString &key : expected.asDictionary()->keys())
        EXPECT_TRUE(back.value(key) == expected.value(key)) << key.toStdString();
    EXPECT_TRUE(back == expected);
}

TEST_P(RoundTrip, ScalarRootsAndDeepestAllowedNesting)
{
    // NaN is among the roots because equality here treats two NaNs as the same value; with the
    // usual rule for doubles this check could not pass.
    const QList<PropertyList> values { PropertyList(QStringLiteral("x")), PropertyList::integer(-7),
        PropertyList::real(std::nan("")), PropertyList::boolean(true), PropertyList::data(QByteArray("d")) };
    for (const PropertyList &value : values) {
        const PropertyList back = PropertyList::parse(value.serialize(GetParam()));
        EXPECT_TRUE(back == value) << int(value.type());
    }

    // The empty array is level one and the loop wraps it MaximumDepth - 1 times, so the result
    // sits exactly on the limit.
    PropertyList deep = PropertyList::array();
    for (int i = 1; i < PropertyList::MaximumDepth; ++i)
        deep = PropertyList(PropertyList::Array { deep });
    QString error;
    EXPECT_TRUE(PropertyList::parse(deep.serialize(GetParam()), &error) == deep) << error.toStdString();

    // One more level cannot be written, since it could not be read back.
    EXPECT_TRUE(PropertyList(PropertyList::Array { deep }).serialize(GetParam()).isEmpty());
}

} // namespace

// Test output names the format, not its bytes (found beside the type, in the global namespace).
void PrintTo(PropertyList::Format format, std::ostream *os);
void PrintTo(PropertyList::Format format, std::ostream *os)
{
    *os << (format == PropertyList::Format::Xml ? "Xml" : "Binary");
}

namespace {

INSTANTIATE_TEST_SUITE_P(Formats, RoundTrip, ::testing::Values(Format::Xml, Format::Binary),
    [](const auto &info) { return info.param == Format::Xml ? "Xml" : "Binary"; });

TEST(PropertyListBinary, WritesTheStandardBinaryFormWithUtf16ForNonAsciiText)
{
    PropertyList::Dictionary d;
    d.insert(Esc + QStringLiteral("A"), PropertyList(QString(QChar(0xF700)) + Esc));
    const QByteArray bytes = PropertyList(d).serialize(Format::Binary);
    ASSERT_TRUE(bytes.startsWith("bplist00"));
    // ESC alone is ASCII (marker 0x52); with a private-use character the string is
    // UTF-16 (marker 0x62), big-endian.
    EXPECT_TRUE(bytes.contains(QByteArray("\x52\x1b\x41", 3)));
    // The marker's low four bits count UTF-16 units, not bytes: 2 units here, stored in four
    // bytes.
    EXPECT_TRUE(bytes.contains(QByteArray("\x62\xf7\x00\x00\x1b", 5)));
}

TEST(PropertyListXml, ReadsNegativeIntegersDatesAndCharacterReferences)
{
    // The same control character is given three ways: as a hexadecimal reference, as a decimal one
    // and as a raw byte. The literal is split after \x1b because the "e" that follows would
    // otherwise be read as another hexadecimal digit.
    const QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<plist version=\"1.0\"><dict>"
                           "<key>minus</key><integer>-1</integer>"
                           "<key>reference</key><date>2001-01-01T00:00:00Z</date>"
                           "<key>before</key><date>1999-12-31T23:59:59Z</date>"
                           "<key>&#x1B;Edit&#27;Copy</key><string>&#xE000;&amp;</string>"
                           "<key>raw\x1b"
                           "esc</key><true/>"
                           "</dict></plist>";
    QString error;
    const PropertyList p = PropertyList::parse(xml, &error);
    ASSERT_TRUE(p.isDictionary()) << error.toStdString();
    EXPECT_EQ(p.value(QStringLiteral("minus")).asInteger(), -1);
    EXPECT_EQ(p.value(QStringLiteral("reference")).asDate(), utc(978307200000LL));
    // One second before the year 2000 and so before the 2001 reference date, where the stored
    // offset is negative.
    EXPECT_EQ(p.value(QStringLiteral("before")).asDate(), utc(946684799000LL));
    EXPECT_EQ(p.value(Esc + QStringLiteral("Edit") + Esc + QStringLiteral("Copy")).asString(),
        QString(QChar(0xE000)) + QLatin1Char('&'));
    EXPECT_EQ(p.value(QStringLiteral("raw") + Esc + QStringLiteral("esc")).asBoolean(), true);
}

// Other readers turn a raw carriage return into a line feed and take four-digit years
// only: what is written must read back the same there.
TEST(PropertyListXml, WritesCarriageReturnsAsReferencesAndYearsWithFourDigits)
{
    const struct
    {
        int year;
        const char *written;
    } dates[] = { { 1, "0001-06-01T12:00:00Z" }, { 99, "0099-06-01T12:00:00Z" }, { 999, "0999-06-01T12:00:00Z" },
        { 1000, "1000-06-01T12:00:00Z" }, { 9999, "9999-06-01T12:00:00Z" } };
    PropertyList::Array array;
    for (const auto &date : dates)
        array.append(PropertyList::date(QDateTime(QDate(date.year, 6, 1), QTime(12, 0), QTimeZone::utc())));
    PropertyList::Dictionary dictionary;
    dictionary.insert(QStringLiteral("a\rb"), PropertyList(QStringLiteral("x\r\ny\r")));
    dictionary.insert(QStringLiteral("dates"), PropertyList(array));
    const PropertyList value(dictionary);

    const QByteArray xml = value.serialize(Format::Xml);
    EXPECT_FALSE(xml.contains('\r'));
    EXPECT_TRUE(xml.contains("<key>a&#13;b</key>")) << xml.toStdString();
    // Only the carriage return is escaped; the line feed beside it stays raw. Left raw, the pair
    // would be merged into a single line feed by XML's line-end rule.
    EXPECT_TRUE(xml.contains("<string>x&#13;\ny&#13;</string>")) << xml.toStdString();
    for (const auto &date : dates)
        EXPECT_TRUE(xml.contains(QByteArray("<date>") + date.written + "</date>")) << date.year;
    QString error;
    EXPECT_TRUE(PropertyList::parse(xml, &error) == value) << error.toStdString();
}

// Years before 1 or after 9999 have no four-digit form: the XML form refuses them rather
// than writing what other readers refuse or read as another date; the binary form keeps
// them.
TEST(PropertyListXml, DatesBeyondFourDigitYearsAreNotWritten)
{
    const qint64 first = QDateTime(QDate(1, 1, 1), QTime(0, 0), QTimeZone::utc()).toMSecsSinceEpoch();
    // The year's last millisecond must be cut to 23:59:59. Rounding it up would reach the year
    // 10000, which the XML form refuses.
    const qint64 last = QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999), QTimeZone::utc()).toMSecsSinceEpoch();
    const struct
    {
        const char *name;
        qint64 msecs;
        const char *written; // null: refused
    } cases[] = {
        { "first second of year 1", first, "0001-01-01T00:00:00Z" },
        { "last millisecond of year 9999", last, "9999-12-31T23:59:59Z" },
        { "last millisecond of year 0", first - 1, nullptr },
        { "year 10000", last + 1, nullptr },
        { "year -1000", QDateTime(QDate(-1000, 1, 1), QTime(0, 0), QTimeZone::utc()).toMSecsSinceEpoch(), nullptr },
    };
    for (const auto &c : cases) {
        // The date sits inside an array to show that one date without a written form makes the
        // whole document come out empty, not just that element.
        const PropertyList value(PropertyList::Array { PropertyList::date(utc(c.msecs)) });
        const QByteArray xml = value.serialize(Format::Xml);
        if (c.written)
            EXPECT_TRUE(xml.contains(QByteArray("<date>") + c.written + "</date>")) << c.name << xml.toStdString();
        else
            EXPECT_TRUE(xml.isEmpty()) << c.name << xml.toStdString();
        EXPECT_TRUE(PropertyList::parse(value.serialize(Format::Binary)) == value) << c.name;
    }
}

// A binary document assembled by hand: objects in order, two-byte references and
// four-byte offsets, object 0 the root.
QByteArray binaryDocument(const QList<QByteArray> &objects)
{
    // Lays out the eight-byte header, the objects, the offset table and a 32-byte trailer. A
    // single empty array lies at offset 8, its table starts at 9 and the trailer at 13, for 45
    // bytes in all. Nothing is checked, so tests can build references that lead nowhere or in
    // circles.
    QByteArray out("bplist00");
    QList<quint32> offsets;
    for (const QByteArray &object : objects) {
        // Offsets count from the start of the document, header included, so the first object is at
        // 8.
        offsets.append(quint32(out.size()));
        out += object;
    }
    const quint64 table = quint64(out.size());
    for (quint32 offset : offsets) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out += char((offset >> shift) & 0xFF);
    }
    // Byte 6 holds the width of an offset and byte 7 that of a reference, which must stay in step
    // with the table above and with ref(). Bytes 8 to 15 hold the object count, 16 to 23 the
    // root's index, left at zero, and 24 to 31 the start of the table, all big-endian.
    QByteArray trailer(32, '\0');
    trailer[6] = 4;
    trailer[7] = 2;
    for (int i = 0; i < 8; ++i) {
        trailer[8 + i] = char((quint64(objects.size()) >> (56 - 8 * i)) & 0xFF);
        trailer[24 + i] = char((table >> (56 - 8 * i)) & 0xFF);
    }
    return out + trailer;
}

// An object's index as two big-endian bytes, 300 giving 01 2C. In a dictionary all key references
// come first and then all the values in the same order.
QByteArray ref(int index)
{
    return QByteArray(1, char(index >> 8)) + char(index & 0xFF);
}

// Arrays nested `levels` deep: object i holds object i + 1.
QByteArray binaryNesting(int levels)
{
    // The marker a1 is an array of one element and a0 an empty array. Three levels give object 0
    // holding 1, object 1 holding 2, and object 2 empty.
    QList<QByteArray> objects;
    for (int i = 0; i < levels - 1; ++i)
        objects.append(QByteArray("\xa1") + ref(i + 1));
    objects.append(QByteArray("\xa0"));
    return binaryDocument(objects);
}

QByteArray xmlNesting(int levels)
{
    return "<plist version=\"1.0\">" + QByteArray("<array>").repeated(levels) + QByteArray("</array>").repeated(levels)
        + "</plist>";
}

QByteArray utf16Text(const QString &text)
{
    // The marker's low four bits hold the number of UTF-16 units, so the limit is 14: the value 15
    // means that a separate count follows. "Save As…" with its NUL has 9 units and starts with 69.
    QByteArray out(1, char(0x60 | text.size())); // short texts only
    for (QChar c : text)
        out += char(c.unicode() >> 8) + QByteArray(1, char(c.unicode() & 0xFF));
    return out;
}

// {"NSUserKeyEquivalents": {"Save As…\0": "@s"}}, the key in UTF-16 as any writer stores
// a text beyond ASCII. libplist aborts the process converting such a key.
QByteArray nulKeyDocument()
{
    // The outer key has 20 characters, too many for its marker, so 5f is followed by 10 14, a
    // one-byte integer holding the length 20.
    return binaryDocument({ QByteArray("\xd1") + ref(1) + ref(2), QByteArray("\x5f\x10\x14NSUserKeyEquivalents"),
        QByteArray("\xd1") + ref(3) + ref(4), utf16Text(QStringLiteral("Save As…") + QChar(0)),
        QByteArray("\x52@s") });
}

// A chain of segments, each `length` arrays deep, whose last array refers to the entry
// of the segment before; the root lists every entry, the first one first. Each entry is
// met first at depth 2, but reached through the later segments it lies
// segments × length levels deep, which is how deep libplist unfolds it.
QByteArray sharedDepthChain(int segments, int length)
{
    // Object 0 is only a placeholder until the loop has fixed the index of every entry; the
    // finished root replaces it at the end. With two segments of three arrays the entries are 1
    // and 4, and the chains run 1, 2, 3 and 4, 5, 6, where 6 leads back to 1.
    QList<QByteArray> objects { QByteArray() };
    // The marker af announces a separate count and 11 a two-byte integer, so the root can list
    // more than 14 entries.
    QByteArray root("\xaf\x11");
    root += char(segments >> 8) + QByteArray(1, char(segments & 0xFF));
    for (int s = 0; s < segments; ++s) {
        const int entry = int(objects.size());
        root += ref(entry);
        for (int i = 0; i < length - 1; ++i)
            objects.append(QByteArray("\xa1") + ref(entry + i + 1));
        objects.append(s == 0 ? QByteArray("\xa0") : QByteArray("\xa1") + ref(entry - length));
    }
    objects[0] = root;
    return binaryDocument(objects);
}

TEST(PropertyListHostile, NestingLimitIsTheSameForBothFormats)
{
    // Both sides of the limit are tried in each format: exactly MaximumDepth levels are read, and
    // one more is refused with the same wording.
    EXPECT_TRUE(PropertyList::parse(binaryNesting(PropertyList::MaximumDepth)).isArray());
    EXPECT_TRUE(PropertyList::parse(xmlNesting(PropertyList::MaximumDepth)).isArray());
    QString error;
    EXPECT_TRUE(PropertyList::parse(binaryNesting(PropertyList::MaximumDepth + 1), &error).isNull());
    EXPECT_TRUE(error.contains(QStringLiteral("nested deeper"))) << error.toStdString();
    error.clear();
    EXPECT_TRUE(PropertyList::parse(xmlNesting(PropertyList::MaximumDepth + 1), &error).isNull());
    EXPECT_TRUE(error.contains(QStringLiteral("nested deeper"))) << error.toStdString();

    // A UID reads as a dictionary, as the XML form writes it: a level of its own, so that
    // whatever is read can be written again.
    const auto uidInside = [](int levels) {
        // The given number of arrays wraps a UID with the value 7. As the UID counts as one more
        // level, MaximumDepth - 1 arrays are the most that can be read.
        QList<QByteArray> objects;
        for (int i = 0; i < levels; ++i)
            objects.append(QByteArray("\xa1") + ref(i + 1));
        objects.append(QByteArray("\x80\x07"));
        return binaryDocument(objects);
    };
    const PropertyList deepest = PropertyList::parse(uidInside(PropertyList::MaximumDepth - 1), &error);
    ASSERT_TRUE(deepest.isArray()) << error.toStdString();
    EXPECT_TRUE(PropertyList::parse(deepest.serialize(Format::Binary)) == deepest);
    EXPECT_TRUE(PropertyList::parse(uidInside(PropertyList::MaximumDepth), &error).isNull());
    EXPECT_TRUE(error.contains(QStringLiteral("nested deeper"))) << error.toStdString();
}

struct HostileCase
{
    const char *name;
    QByteArray bytes;
};

std::vector<HostileCase> hostileCases()
{
    const QByteArray valid = everyKind().serialize(Format::Binary);
    // The objects take bytes 8 to 12, so the table starts at 13 and the second offset is 11.
    // Changing that offset's lowest byte, the last one before the trailer, makes it 127, past the
    // point where an object may begin.
    QByteArray badOffset = binaryDocument({ QByteArray("\xa1") + ref(1), QByteArray("\x51x") });
    badOffset[badOffset.size() - 32 - 1] = char(0x7F); // second offset points into the table
    // Each of the 40 arrays lists the next one twice, so 41 small objects would unfold into 2^40
    // texts. The reader has to bound the work it does, not just the size of its input.
    QList<QByteArray> laughs;
    for (int i = 0; i < 40; ++i)
        laughs.append(QByteArray("\xa2") + ref(i + 1) + ref(i + 1));
    laughs.append(QByteArray("\x51x"));
    // Computed and not random, so a failure can be repeated with the same bytes.
    QByteArray garbage;
    for (int i = 0; i < 4096; ++i)
        garbage += char((i * 7919 + 13) & 0xFF);

    // Several entries change one field of an otherwise sound document, so that each is refused for
    // its own fault. The object count, for example, is replaced by cutting 24 bytes from the end,
    // adding eight bytes of 7f and putting the last 16 back. Literals with an embedded zero byte
    // carry an explicit length, as they would otherwise end there.
    return {
        { "Empty", QByteArray() },
        { "TruncatedBinary", valid.left(valid.size() / 2) },
        { "BinaryHeaderOnly", QByteArray("bplist00") },
        { "UnknownBinaryVersion", QByteArray("bplist99") + valid.mid(8) },
        { "TrailerCountsTooManyObjects", valid.left(valid.size() - 24) + QByteArray(8, '\x7f') + valid.right(16) },
        { "OffsetIntoTable", badOffset },
        { "ReferenceOutOfRange", binaryDocument({ QByteArray("\xa1") + ref(9) }) },
        { "ArrayContainsItself", binaryDocument({ QByteArray("\xa1") + ref(0) }) },
        { "SharedReferencesExplode", binaryDocument(laughs) },
        { "LengthBeyondEnd", binaryDocument({ QByteArray("\x5f\x13\x7f\xff\xff\xff\xff\xff\xff\xff") }) },
        { "DictionaryKeyNotString", binaryDocument({ QByteArray("\xd1") + ref(1) + ref(1), QByteArray("\x10\x01") }) },
        // libplist would abort the process on these.
        { "DictionaryKeyWithNul",
            binaryDocument({ QByteArray("\xd1") + ref(1) + ref(2), QByteArray("\x52" "a\x00", 3), QByteArray("\x09") }) },
        { "DictionaryUtf16KeyWithNul",
            binaryDocument({ QByteArray("\xa1") + ref(1), QByteArray("\xd1") + ref(2) + ref(3),
                QByteArray("\x61\x00\x00", 3), QByteArray("\x08") }) },
        { "NulKeyInNestedDictionary", nulKeyDocument() },
        { "AsciiTextWithNul", binaryDocument({ QByteArray("\xa1") + ref(1), QByteArray("\x53" "a\x00" "b", 4) }) },
        { "Utf16TextWithNul",
            binaryDocument({ QByteArray("\xa1") + ref(1), utf16Text(QStringLiteral("…") + QChar(0) + QLatin1Char('b')) }) },
        { "DeepBinary", binaryNesting(100000) },
        // 300 KB that libplist would unfold to 43,860 levels, for minutes, then overflow its stack.
        { "SharedDepthChain", sharedDepthChain(86, 510) },
        { "DeepXml", xmlNesting(100000) },
        { "XmlNulInKey", QByteArray("<plist><dict><key>Save\0As</key><string>@s</string></dict></plist>", 65) },
        { "XmlNulInString", QByteArray("<plist><dict><key>k</key><string>@\0s</string></dict></plist>", 60) },
        { "XmlNulReferences", QByteArray("<plist><dict><key>a&#0;</key><string>&#x0;</string></dict></plist>") },
        { "XmlMismatchedTags", QByteArray("<plist><array><string>a</string></dict></plist>") },
        { "XmlUnterminatedComment", QByteArray("<plist><!-- <array></plist>") },
        { "XmlTruncated", QByteArray("<plist><dict><key>a</key><str") },
        { "XmlDictWithoutKey", QByteArray("<plist><dict><string>a</string><string>b</string></dict></plist>") },
        { "Json", QByteArray("{\"a\": 1}") },
        { "Garbage", garbage },
        { "TooLarge", QByteArray(PropertyList::MaximumInputSize + 1, ' ') },
    };
}

TEST(PropertyListHostile, RefusedWithAReason)
{
    for (const HostileCase &c : hostileCases()) {
        QString error;
        const PropertyList p = PropertyList::parse(c.bytes, &error);
        // Both halves matter: a null result without a reason would leave the caller with nothing
        // to report.
        EXPECT_TRUE(p.isNull()) << c.name;
        EXPECT_FALSE(error.isEmpty()) << c.name;
    }
}

} // namespace

// Defined with the fuzzer. The declaration stands between two unnamed namespaces because inside
// one it would not name the function the linker has to find.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

// The fuzzer's seeds: well-formed documents ("preferences.*") and the hostile ones
// found so far. Each must pass the fuzzer's checks, and the hostile ones stay refused.
TEST(PropertyListHostile, FuzzCorpusPassesTheFuzzersChecks)
{
    const QDir corpus(QStringLiteral(KL_FIXTURES_DIR "/plist/corpus"));
    const QStringList files = corpus.entryList(QDir::Files, QDir::Name);
    ASSERT_FALSE(files.isEmpty()) << corpus.path().toStdString();
    for (const QString &name : files) {
        QFile file(corpus.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        const QByteArray bytes = file.readAll();
        // The fuzzer's function reports a broken rule by trapping, which ends the whole test
        // process instead of recording a failure for this file.
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()));
        // The file's name decides what is expected: a new sample that should parse must start with
        // "preferences.", and any other name means it must be refused.
        const bool hostile = !name.startsWith(QStringLiteral("preferences."));
        EXPECT_EQ(PropertyList::parse(bytes).isNull(), hostile) << name.toStdString();
    }
    // These two samples are asked for by name, so that losing one from the folder does not go
    // unnoticed.
    EXPECT_TRUE(files.contains(QStringLiteral("nul-key-utf16.bplist")));
    EXPECT_TRUE(files.contains(QStringLiteral("shared-depth-chain.bplist")));
}

// An object met first high up and reached again deeper through a shared reference
// counts at its deepest position.
TEST(PropertyListHostile, SharedObjectsCountAtTheirDeepestPosition)
{
    // The root lists a two-level array first (an array holding an empty array, or a UID,
    // which reads as a dictionary), then a chain of `links` arrays ending in it.
    const auto shared = [](int links, const QByteArray &inner) {
        // Object 0 lists 1 and 3, object 1 holds object 2, and the chain starts at 3. With two
        // links, object 3 leads to 4 and 4 back to 1, so the array at 1 is met right below the
        // root and again two links further down.
        QList<QByteArray> objects { QByteArray("\xa2") + ref(1) + ref(3), QByteArray("\xa1") + ref(2), inner };
        for (int i = 0; i < links; ++i)
            objects.append(QByteArray("\xa1") + ref(i + 1 == links ? 1 : 4 + i));
        return binaryDocument(objects);
    };
    // root + links + the two levels of the shared array
    const int deepest = PropertyList::MaximumDepth - 3;
    // The innermost object is tried as an empty array and as a UID, since both add a level. One
    // link more than the limit allows must be refused, even though a short way to the same object
    // exists.
    for (const QByteArray &inner : { QByteArray("\xa0"), QByteArray("\x80\x07") }) {
        QString error;
        const PropertyList read = PropertyList::parse(shared(deepest, inner), &error);
        EXPECT_TRUE(read.isArray()) << error.toStdString();
        EXPECT_TRUE(PropertyList::parse(read.serialize(Format::Binary)) == read);
        EXPECT_TRUE(PropertyList::parse(shared(deepest + 1, inner), &error).isNull());
        EXPECT_TRUE(error.contains(QStringLiteral("nested deeper"))) << error.toStdString();
    }
    // Asks the check alone, so this document is never handed to libplist.
    EXPECT_TRUE(PropertyListInputCheck::checkBinary(sharedDepthChain(86, 510)).contains(QStringLiteral("nested deeper")));
}

// The checks keep deep input from the readers; the readers' own recursion stops at the
// same limit all the same.
TEST(PropertyListHostile, TheReadersBoundTheirOwnRecursion)
{
    // Calls each reader directly, so that the depth check which parse relies on cannot hide a
    // missing limit in the reader itself.
    QString failure;
    EXPECT_TRUE(PropertyListConversion::read(xmlNesting(PropertyList::MaximumDepth), false, &failure).isArray())
        << failure.toStdString();
    EXPECT_TRUE(PropertyListConversion::read(xmlNesting(PropertyList::MaximumDepth + 1), false, &failure).isNull());
    EXPECT_TRUE(failure.contains(QStringLiteral("nested deeper"))) << failure.toStdString();

    PropertyList value;
    // Cleared because the XML part left a message with the same words, which would satisfy the
    // last check by itself.
    failure.clear();
    EXPECT_EQ(PropertyListBinaryReader::read(binaryNesting(PropertyList::MaximumDepth + 1), &value, &failure),
        PropertyListBinaryReader::Outcome::Refused);
    EXPECT_TRUE(failure.contains(QStringLiteral("nested deeper"))) << failure.toStdString();
}

TEST(PropertyListHostile, NonUtf8TextIsReplacedNotFatal)
{
    // The bytes ff and fe cannot occur in UTF-8, c3 lacks its second byte because "(" follows, and
    // 80 is a continuation byte with nothing before it. The document must still come back as a
    // dictionary with its one entry.
    const QByteArray xml = "<plist><dict><key>k\xff\xfe</key><string>\xc3(\x80</string></dict></plist>";
    const PropertyList p = PropertyList::parse(xml);
    ASSERT_TRUE(p.isDictionary());
    ASSERT_EQ(p.count(), 1);
    const QString key = p.asDictionary()->firstKey();
    EXPECT_TRUE(key.startsWith(QLatin1Char('k')));
    // What was read can always be written again.
    EXPECT_TRUE(PropertyList::parse(p.serialize(Format::Binary)) == p);

    // A lone surrogate in a binary UTF-16 string.
    const PropertyList lone = PropertyList::parse(binaryDocument({ QByteArray("\x62\xd8\x00\x00\x41", 5) }));
    // Either answer will do, a repaired text or a refusal; what is ruled out is a value of another
    // kind.
    EXPECT_TRUE(lone.isString() || lone.isNull());
}

TEST(PropertyListFile, ReadsFilesAndRefusesHugeOnesWithoutReadingThem)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.plist"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(PropertyList(QStringLiteral("hello")).serialize(Format::Binary));
    file.close();
    // Set to the other format first, so that only readFile can make the check below pass.
    Format format = Format::Xml;
    EXPECT_EQ(PropertyList::readFile(path, nullptr, &format).asString(), QStringLiteral("hello"));
    EXPECT_EQ(format, Format::Binary);

    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // Grows the file to one byte over the limit without writing contents, which keeps the test
    // quick.
    ASSERT_TRUE(file.resize(PropertyList::MaximumInputSize + 1));
    file.close();
    QString error;
    EXPECT_TRUE(PropertyList::readFile(path, &error).isNull());
    EXPECT_TRUE(error.contains(QStringLiteral("larger")));

    error.clear();
    EXPECT_TRUE(PropertyList::readFile(dir.filePath(QStringLiteral("missing.plist")), &error).isNull());
    EXPECT_FALSE(error.isEmpty());
}

// An Info.plist or preferences file replaced by a FIFO (no writer) or a device must
// fail at once instead of hanging its reader.
TEST(PropertyListFile, RefusesAFifoOrADeviceWithoutBlocking)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("Info.plist"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Opening a FIFO for reading normally waits for a writer, and /dev/zero never reaches an end.
    // A reader that misses either case would hang here and not merely fail.
    for (const QString &path : { fifo, QStringLiteral("/dev/zero") }) {
        QString error;
        EXPECT_TRUE(PropertyList::readFile(path, &error).isNull()) << path.toStdString();
        EXPECT_TRUE(error.contains(QStringLiteral("regular file"), Qt::CaseInsensitive)) << error.toStdString();
    }
}

TEST(PropertyListValue, TypedReadsAndEquality)
{
    // asNumber accepts an integer and gives it as a double, while asReal and the other typed reads
    // answer only for their own type. Looking inside a value that is no container gives null and
    // not an error.
    const PropertyList one = PropertyList::integer(1);
    EXPECT_EQ(one.asInteger(), 1);
    EXPECT_EQ(one.asNumber(), 1.0);
    EXPECT_FALSE(one.asReal());
    EXPECT_FALSE(one.asBoolean());
    EXPECT_FALSE(one.asString());
    EXPECT_EQ(one.asArray(), nullptr);
    EXPECT_TRUE(one.value(QStringLiteral("x")).isNull());
    EXPECT_TRUE(one.at(0).isNull());

    // Types never mix: 1, 1.0 and true are three different values.
    EXPECT_NE(one, PropertyList::real(1.0));
    EXPECT_NE(one, PropertyList::boolean(true));
    // Unlike plain doubles, NaN equals itself here, so a document that holds one can still compare
    // equal after a round trip.
    EXPECT_EQ(PropertyList::real(std::nan("")), PropertyList::real(std::nan("")));
    EXPECT_EQ(PropertyList::real(0.0), PropertyList::real(-0.0));
    EXPECT_NE(PropertyList(), PropertyList(QString()));
    // The same instant in another zone is the same date.
    const QDateTime instant = utc(1700000000000LL);
    // One hour east of UTC, where the clock reads differently but the instant is the same.
    EXPECT_EQ(PropertyList::date(instant), PropertyList::date(instant.toTimeZone(QTimeZone(3600))));
    // An invalid date becomes a null value, which is then refused when written.
    EXPECT_TRUE(PropertyList::date(QDateTime()).isNull());

    // Inserting into a null value turns it into a dictionary, whereas a value that already has
    // another type ignores the call, as the string below shows.
    PropertyList d;
    d.insert(QStringLiteral("a"), one);
    EXPECT_TRUE(d.isDictionary());
    d.append(one); // not an array: ignored
    EXPECT_EQ(d.count(), 1);
    d.remove(QStringLiteral("a"));
    EXPECT_EQ(d.count(), 0);
    PropertyList s(QStringLiteral("text"));
    s.insert(QStringLiteral("a"), one);
    EXPECT_EQ(s.asString(), QStringLiteral("text"));
}

TEST(PropertyListValue, VariantEdges)
{
    QVariantMap map;
    map.insert(QStringLiteral("int"), 3);
    map.insert(QStringLiteral("uint"), 4u);
    map.insert(QStringLiteral("long"), qint64(-5));
    map.insert(QStringLiteral("float"), 0.5f);
    map.insert(QStringLiteral("list"), QStringList { QStringLiteral("x") });
    map.insert(QStringLiteral("bytes"), QByteArray("b"));
    map.insert(QStringLiteral("point"), QPoint(1, 2));
    // The largest unsigned value has no signed 64-bit form. It must become null; a plain
    // conversion would quietly store -1.
    map.insert(QStringLiteral("huge"), QVariant::fromValue<quint64>(std::numeric_limits<quint64>::max()));
    const PropertyList p = PropertyList::fromVariant(map);
    EXPECT_EQ(p.value(QStringLiteral("int")).asInteger(), 3);
    EXPECT_EQ(p.value(QStringLiteral("uint")).asInteger(), 4);
    EXPECT_EQ(p.value(QStringLiteral("long")).asInteger(), -5);
    EXPECT_EQ(p.value(QStringLiteral("float")).asReal(), 0.5);
    EXPECT_EQ(p.value(QStringLiteral("list")).at(0).asString(), QStringLiteral("x"));
    EXPECT_EQ(p.value(QStringLiteral("bytes")).asData(), QByteArray("b"));
    // A missing key would read as null as well. That the map cannot be serialized below shows that
    // these entries were kept as nulls and not dropped.
    EXPECT_TRUE(p.value(QStringLiteral("point")).isNull());
    EXPECT_TRUE(p.value(QStringLiteral("huge")).isNull());
    // A null inside means the whole value cannot be written.
    EXPECT_TRUE(p.serialize(Format::Binary).isEmpty());
    EXPECT_TRUE(PropertyList().serialize(Format::Xml).isEmpty());

    // The way through QVariant must keep the types apart too, since equality never treats an
    // integer, a real and a boolean as the same.
    const PropertyList e = everyKind();
    EXPECT_EQ(PropertyList::fromVariant(e.toVariant()), e);
}

TEST(PropertyListValue, TextWithNulIsNotWrittenCutShort)
{
    const PropertyList value(QStringLiteral("a") + QChar(0) + QStringLiteral("b"));
    // An empty result is the refusal. Writing just "a" would lose the rest of the text without any
    // sign of it.
    EXPECT_TRUE(value.serialize(Format::Binary).isEmpty());
    PropertyList key;
    key.insert(QStringLiteral("a") + QChar(0), PropertyList::boolean(true));
    EXPECT_TRUE(key.serialize(Format::Xml).isEmpty());
}

// Documents around the sizes where the binary encoding widens: element counts beyond
// the marker's four bits, references beyond one and two bytes, offsets beyond one, two
// and four bytes. Thousands of distinct short texts also exercise the reader's sharing
// of repeated texts.
TEST(PropertyListBinary, DocumentsOfEverySizeComeBackEqual)
{
    struct Case
    {
        const char *name;
        int entries;
        int textLength;
    };
    // Fourteen entries still fit the marker and fifteen do not. A hundred entries make at most 241
    // objects: the root, 100 keys, 100 values and two more in each of 20 arrays, few enough for
    // one-byte references. Two hundred entries have at least 280 different keys, reals and texts
    // and so need two bytes.
    const Case cases[] = {
        { "CountInMarker", 14, 1 },
        { "CountAfterMarker", 15, 1 },
        { "OneByteReferences", 100, 3 },
        { "TwoByteReferences", 200, 3 },
        { "FourByteOffsetsTwoByteReferences", 600, 120 },
        { "FourByteReferences", 40000, 2 },
    };
    for (const Case &c : cases) {
        PropertyList::Dictionary dictionary;
        for (int i = 0; i < c.entries; ++i) {
            const QString key = QStringLiteral("k%1").arg(i);
            PropertyList value;
            // Five kinds of value take turns, so each document mixes objects of different sizes
            // and the offsets do not grow in even steps.
            switch (i % 5) {
            case 0:
                value = PropertyList(QString(c.textLength, QChar(u'a' + i % 26)) + QString::number(i));
                break;
            case 1:
                // The factor spreads the numbers over several widths and odd indexes are negative:
                // i = 1 gives -7919 and i = 6 gives 47514.
                value = PropertyList::integer(qint64(i) * 7919 * (i % 2 ? -1 : 1));
                break;
            case 2:
                value = PropertyList::real(i / 3.0);
                break;
            case 3:
                value = PropertyList::array({ PropertyList::integer(i), PropertyList(QStringLiteral("é%1").arg(i)) });
                break;
            default:
                value = PropertyList::data(QByteArray(c.textLength, char(i)));
                break;
            }
            dictionary.insert(key, value);
        }
        const PropertyList original(dictionary);
        QString error;
        const PropertyList back = PropertyList::parse(original.serialize(Format::Binary), &error);
        EXPECT_TRUE(error.isEmpty()) << c.name << ": " << error.toStdString();
        EXPECT_TRUE(back == original) << c.name;
    }
}

TEST(PropertyListBinary, IntegersAtEveryWidthAndTextsOfEveryLength)
{
    PropertyList::Array values;
    // The values sit on both sides of each change of width: 65535 fits two bytes and 65536 needs
    // four, while 4294967296 and all negative numbers need eight.
    for (qint64 n : { qint64(254), qint64(256), qint64(65535), qint64(65536), qint64(4294967295LL),
             qint64(4294967296LL), qint64(-2), qint64(-4294967296LL) })
        values.append(PropertyList::integer(n));
    // The length moves out of the marker at 15, and its own integer grows from one byte to two at
    // 256 and to four at 70000.
    for (int length : { 14, 15, 16, 255, 256, 70000 }) {
        values.append(PropertyList(QString(length, QLatin1Char('x'))));
        // A character beyond ASCII forces the UTF-16 form, so both kinds of text are tried at each
        // length.
        values.append(PropertyList(QString(length, QChar(0x65E5))));
        values.append(PropertyList::data(QByteArray(length, '\xfe')));
        // The remainder keeps arrays short while still passing the marker's limit: 70000 gives an
        // array of 100 elements.
        values.append(PropertyList::array(PropertyList::Array(length % 300, PropertyList::boolean(true))));
    }
    const PropertyList original(values);
    EXPECT_TRUE(PropertyList::parse(original.serialize(Format::Binary)) == original);
}

TEST(PropertyListBinary, EqualValuesAreStoredOnceAndSignedZerosStayApart)
{
    PropertyList::Dictionary dictionary;
    for (int i = 0; i < 50; ++i) {
        dictionary.insert(QStringLiteral("s%1").arg(i), PropertyList(QStringLiteral("@~$x")));
        dictionary.insert(QStringLiteral("d%1").arg(i), PropertyList::data(QByteArray("blob-blob")));
    }
    dictionary.insert(QStringLiteral("plus"), PropertyList::real(0.0));
    dictionary.insert(QStringLiteral("minus"), PropertyList::real(-0.0));
    dictionary.insert(QStringLiteral("@~$x"), PropertyList(QStringLiteral("@~$x"))); // a key equal to a value
    const QByteArray bytes = PropertyList(dictionary).serialize(Format::Binary);
    // Fifty values, one more value and a key all spell this text, and its bytes may appear once:
    // keys and values draw on the same stored objects.
    EXPECT_EQ(bytes.count(QByteArray("@~$x")), 1);
    EXPECT_EQ(bytes.count(QByteArray("blob-blob")), 1);

    const PropertyList back = PropertyList::parse(bytes);
    // Succeeds even if the writer merged the two zeros, so their signs are read separately
    // afterwards.
    ASSERT_TRUE(back == PropertyList(dictionary));
    // Equality calls the two zeros equal; the file must not.
    EXPECT_FALSE(std::signbit(*back.value(QStringLiteral("plus")).asReal()));
    EXPECT_TRUE(std::signbit(*back.value(QStringLiteral("minus")).asReal()));
}

bool hasUnpairedSurrogate(const QString &text)
{
    // A high surrogate followed by a low one is skipped as a pair, and any other surrogate counts
    // as unpaired. For D83D DE00 D83D the first two pass and the third, with nothing after it,
    // gives true.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (text[i].isSurrogate())
            return true;
    }
    return false;
}

TEST(PropertyListBinary, UnpairedSurrogatesAreWrittenAsInTheXmlForm)
{
    const QString pair = QString::fromUcs4(U"\U0001F600");
    // A lone high surrogate before a letter, a lone low one after a letter, a complete pair
    // followed by half of another, and a complete pair that must stay untouched.
    const QList<QString> texts { QString(QChar(0xD800)) + QLatin1Char('A'), QLatin1Char('A') + QChar(0xDC00),
        pair + QChar(0xD83D), pair };
    for (const QString &text : texts) {
        const PropertyList value(PropertyList::Dictionary { { text, PropertyList(text) } });
        const PropertyList binary = PropertyList::parse(value.serialize(Format::Binary));
        ASSERT_TRUE(binary.isDictionary());
        EXPECT_TRUE(binary == PropertyList::parse(value.serialize(Format::Xml))) << text.size();
        const QString key = binary.asDictionary()->firstKey();
        EXPECT_FALSE(hasUnpairedSurrogate(key)) << text.size();
        // The same broken text served as key and value, so both must have been repaired in the
        // same way.
        EXPECT_EQ(binary.value(key).asString(), key);
        EXPECT_EQ(key.contains(pair), text.contains(pair));
    }
}

TEST(PropertyListBinary, ReadsKeysInAnyOrderAndTheLastOfEqualKeysWins)
{
    // The three keys are z, a and z again, and the values 1, 2 and 3. Two entries remain: a with 2
    // and z with 3, since the later one replaces the first.
    const QByteArray bytes = binaryDocument({ QByteArray("\xd3") + ref(1) + ref(2) + ref(1) + ref(3) + ref(4) + ref(5),
        QByteArray("\x51z"), QByteArray("\x51" "a"), QByteArray("\x10\x01"), QByteArray("\x10\x02"),
        QByteArray("\x10\x03") });
    const PropertyList p = PropertyList::parse(bytes);
    ASSERT_TRUE(p.isDictionary());
    EXPECT_EQ(p.count(), 2);
    EXPECT_EQ(p.value(QStringLiteral("z")).asInteger(), 3);
    EXPECT_EQ(p.value(QStringLiteral("a")).asInteger(), 2);
}

// Keyed archives refer to objects by UID; other writers store one of 2^32 or more in
// eight bytes, which must read like the smaller ones.
TEST(PropertyListBinary, ReadsUidsOfEveryWidth)
{
    const struct
    {
        const char *name;
        QByteArray uid;
        qint64 expected;
    } cases[] = {
        { "one byte", QByteArray("\x80\x05"), 5 },
        { "two bytes", QByteArray("\x81\x01\x00", 3), 256 },
        { "four bytes", QByteArray("\x83\xff\xff\xff\xff"), 4294967295LL },
        { "eight bytes", QByteArray("\x87\x00\x00\x00\x01\x00\x00\x00\x00", 9), 4294967296LL },
        { "eight bytes, the largest", QByteArray("\x87\x7f\xff\xff\xff\xff\xff\xff\xff"),
            std::numeric_limits<qint64>::max() },
    };
    for (const auto &c : cases) {
        QString error;
        const PropertyList read = PropertyList::parse(binaryDocument({ QByteArray("\xa1") + ref(1), c.uid }), &error);
        // A UID comes back as a dictionary whose single key is CF$UID, and the count below makes
        // sure that nothing else was added.
        EXPECT_EQ(read.at(0).value(QStringLiteral("CF$UID")).asInteger(), c.expected) << c.name << error.toStdString();
        EXPECT_EQ(read.at(0).count(), 1) << c.name;
    }

    // [UID(2^32)] as another writer wrote it.
    const PropertyList written = PropertyList::parse(QByteArray::fromHex(
        "62706c6973743030a101870000000100000000080a000000000000010100000000000000020000000000000000000000000000"
        "0013"));
    EXPECT_EQ(written.at(0).value(QStringLiteral("CF$UID")).asInteger(), 4294967296LL);
}

QByteArray bigEndianDouble(double value)
{
    quint64 bits;
    // Copies the bits unchanged, where a cast would convert the number. 1.0 comes out as 3f f0
    // followed by six zero bytes.
    std::memcpy(&bits, &value, sizeof bits);
    QByteArray out;
    for (int shift = 56; shift >= 0; shift -= 8)
        out += char((bits >> shift) & 0xFF);
    return out;
}

// Binary documents are read from their bytes unless they hold something only libplist's
// reader takes; either way the result must be what libplist's reader and the conversion
// of its tree give.
TEST(PropertyListBinary, BothReadersAgreeOnEveryKindOfObject)
{
    // Puts the object under test at index 1, as the single element of the root array.
    const auto one = [](const QByteArray &object) { return binaryDocument({ QByteArray("\xa1") + ref(1), object }); };
    const struct
    {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        { "every kind", everyKind().serialize(Format::Binary) },
        { "null", one(QByteArray("\x00", 1)) },
        { "fill", one(QByteArray("\x0f")) },
        { "eight-byte negative integer", one(QByteArray("\x13\xff\xff\xff\xff\xff\xff\xff\xfe")) },
        { "sixteen-byte integer", one(QByteArray("\x14") + QByteArray(15, '\0') + char(7)) },
        { "uid", one(QByteArray("\x80\x05")) },
        { "set", binaryDocument({ QByteArray("\xc1") + ref(1), QByteArray("\x10\x01") }) },
        { "two-byte real", one(QByteArray("\x21\x3f\x80")) },
        { "four-byte real", one(QByteArray("\x22\x3f\xc0\x00\x00")) },
        { "fractional date", one(QByteArray("\x33") + bigEndianDouble(1e9 + 0.0005)) },
        { "date just before a millisecond", one(QByteArray("\x33") + bigEndianDouble(-0.0014999)) },
        { "date out of range", one(QByteArray("\x33") + bigEndianDouble(1e14)) },
        { "date not a number", one(QByteArray("\x33") + bigEndianDouble(std::nan(""))) },
        { "empty data", one(QByteArray("\x40")) },
        { "empty ascii text", one(QByteArray("\x50")) },
        { "empty utf-16 text", one(QByteArray("\x60")) },
        { "ascii text with a high byte", one(QByteArray("\x52\xc3\xa9")) },
        { "ascii text with nul", one(QByteArray("\x53" "a\x00" "b", 4)) },
        { "utf-16 text with nul", one(QByteArray("\x62\x00\x41\x00\x00", 5)) },
        { "utf-16 surrogate pair", one(QByteArray("\x62\xd8\x3d\xde\x00", 5)) },
        { "utf-16 unpaired surrogate", one(QByteArray("\x62\xd8\x00\x00\x41", 5)) },
        { "utf-16 text after a byte-order mark", one(QByteArray("\x62\xfe\xff\x00\xe9", 5)) },
        { "utf-16 key", binaryDocument({ QByteArray("\xd1") + ref(1) + ref(2), QByteArray("\x61\x00\xe9", 3),
                            QByteArray("\x09") }) },
        { "shared text", binaryDocument({ QByteArray("\xa3") + ref(1) + ref(1) + ref(1), QByteArray("\x52@s") }) },
        { "shared containers", binaryDocument({ QByteArray("\xa3") + ref(1) + ref(2) + ref(1),
                                   QByteArray("\xd1") + ref(3) + ref(2), QByteArray("\xa1") + ref(3),
                                   QByteArray("\x51k") }) },
        { "repeated key", binaryDocument({ QByteArray("\xd2") + ref(1) + ref(1) + ref(2) + ref(3),
                              QByteArray("\x51k"), QByteArray("\x08"), QByteArray("\x09") }) },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        const PropertyList read = PropertyList::parse(c.bytes, &error);
        PropertyList expected;
        // The expected result is built in the order the program must follow: the check first, and
        // libplist only if that finds nothing. A document refused by the check leaves the expected
        // value null and its message as the expected error.
        QString expectedError = PropertyListInputCheck::checkBinary(c.bytes);
        if (expectedError.isEmpty())
            expected = PropertyListConversion::read(c.bytes, true, &expectedError);
        EXPECT_TRUE(read == expected);
        // An error text and a null result must go together, so a caller may test either one.
        EXPECT_EQ(read.isNull(), !error.isEmpty());
        if (read.isNull()) {
            EXPECT_EQ(error, expectedError);
        }
    }

    const PropertyList pair = PropertyList::parse(one(QByteArray("\x62\xd8\x3d\xde\x00", 5)));
    // The units D83D and DE00 are joined into the one character U+1F600.
    EXPECT_EQ(pair.at(0).asString(), QString::fromUtf16(u"\U0001F600"));
    // The fraction is rounded, not cut: 1.5 milliseconds before the reference date reads as 2
    // before it.
    const PropertyList date = PropertyList::parse(one(QByteArray("\x33") + bigEndianDouble(-0.0015)));
    EXPECT_EQ(date.at(0).asDate(), utc(978307200000LL - 2));
}

// The writer's own choices (which texts are one object, ASCII or UTF-16, the width of
// references and offsets) must come back the same through our reader and libplist's.
TEST(PropertyListBinary, WrittenDocumentsReadBackTheSameThroughBothReaders)
{
    // The values repeat after 26 entries while the keys stay different. A hundred entries
    // therefore make 127 objects, the root included, and two thousand make 2027, which puts them
    // on either side of the one-byte reference limit of 256.
    const auto texts = [](int count, const QString &prefix) {
        PropertyList::Dictionary dictionary;
        for (int i = 0; i < count; ++i)
            dictionary.insert(prefix + QString::number(i), PropertyList(QStringLiteral("@~%1").arg(QChar(u'a' + i % 26))));
        return dictionary;
    };
    const QString lone = QString(QChar(0xDC00)) + QLatin1Char('k');
    const struct
    {
        const char *name;
        PropertyList value;
    } cases[] = {
        { "key equivalents, one-byte references", PropertyList(texts(100, Esc + QStringLiteral("Menu") + Esc)) },
        { "key equivalents, two-byte references", PropertyList(texts(2000, QStringLiteral("Menu item number "))) },
        { "key equivalents, four-byte offsets", PropertyList(texts(5000, QString(40, QChar(0x65E5)))) },
        { "texts that are keys and values", PropertyList(PropertyList::Dictionary {
              { QStringLiteral("a"), PropertyList(QStringLiteral("b")) },
              { QStringLiteral("b"), PropertyList(QStringLiteral("a")) },
              { QString(), PropertyList(QString()) },
              { QStringLiteral("é"), PropertyList(PropertyList::Array { PropertyList(QStringLiteral("é")),
                                        PropertyList(QStringLiteral("a")) }) } }) },
        // The repaired key is a text of its own, apart from a value that spells the repair.
        { "repaired text beside its repair",
            PropertyList(PropertyList::Dictionary { { lone, PropertyList(QStringLiteral("?k")) },
                { QStringLiteral("z"), PropertyList(lone) } }) },
        { "texts of every length", [] {
              PropertyList::Array array;
              // Lengths 0 to 39 cover the empty text and the step at 15, where the length leaves
              // the marker, in ASCII and in UTF-16.
              for (int length = 0; length < 40; ++length) {
                  array.append(PropertyList(QString(length, QLatin1Char('x'))));
                  array.append(PropertyList(QString(length, QChar(0x263A))));
              }
              return PropertyList(array);
          }() },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = c.value.serialize(Format::Binary);
        ASSERT_FALSE(bytes.isEmpty());
        const PropertyList ours = PropertyList::parse(bytes);
        QString error;
        // Must come before the next line, since libplist may be given only documents that pass the
        // check.
        ASSERT_TRUE(PropertyListInputCheck::checkBinary(bytes).isEmpty());
        const PropertyList theirs = PropertyListConversion::read(bytes, true, &error);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        EXPECT_TRUE(ours == theirs);
        // The XML form repairs and keeps the same texts, so all three ways of reading must end in
        // one value.
        EXPECT_TRUE(PropertyList::parse(c.value.serialize(Format::Xml)) == ours);
        // Only the repaired text reads back otherwise than it was given.
        EXPECT_EQ(ours == c.value, std::strcmp(c.name, "repaired text beside its repair") != 0);
    }
}

// Texts share storage with the rest of their document; each must still behave as a
// string of its own when the document is gone or when it is changed.
TEST(PropertyListBinary, TextsOutliveTheirDocumentAndChangeAlone)
{
    PropertyList::Array texts;
    for (int i = 0; i < 3000; ++i)
        texts.append(PropertyList(QStringLiteral("text number %1").arg(i)));
    QString kept;
    QString changed;
    {
        // Lives only inside this block, so the two strings taken from it are used further down
        // after their document is gone.
        const PropertyList read = PropertyList::parse(PropertyList(texts).serialize(Format::Binary));
        ASSERT_EQ(read.count(), 3000);
        kept = *read.at(1234).asString();
        changed = *read.at(1235).asString();
        // Appending has to give the string storage of its own. Done in place, it would write over
        // the text stored next to it, which is why the following entry is checked along with the
        // original.
        changed.append(QStringLiteral(" and more"));
        EXPECT_EQ(read.at(1235).asString(), QStringLiteral("text number 1235"));
        EXPECT_EQ(read.at(1236).asString(), QStringLiteral("text number 1236"));
    }
    EXPECT_EQ(kept, QStringLiteral("text number 1234"));
    // fromUtf16 without a length reads up to a terminating zero, so a text still lying among its
    // neighbours without one would run on into the next.
    EXPECT_EQ(QString::fromUtf16(reinterpret_cast<const char16_t *>(kept.utf16())), kept) << "terminated like any QString";
    kept.append(QStringLiteral("!"));
    EXPECT_EQ(kept, QStringLiteral("text number 1234!"));
    EXPECT_EQ(changed, QStringLiteral("text number 1235 and more"));
}

} // namespace
