/*
 * Checks the XML serialization of PropertyList byte for byte against libplist by sending each
 * value down two paths: straight to XML, and through the binary form, which is then converted.
 * Named documents cover chosen edge cases, a table of unwritable values must be refused on both
 * paths, and a seeded generator adds thousands of mixed documents. The last test parses the
 * written XML with the project's reader and with libplist's, and compares both results with the
 * value as XML can hold it. Refusal shows as an empty byte array, so two refusals compare equal,
 * and the tests guard against passing that way alone.
 */
#include "platform/plist/PropertyList.h"
#include "platform/plist/PropertyListBinaryWriter.h"
#include "platform/plist/PropertyListConversion.h"

#include <gtest/gtest.h>

#include <plist/plist.h>

#include <QTimeZone>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace {

// The XML form as libplist writes it from the binary form: the yardstick, byte for byte.
QByteArray throughLibplist(const PropertyList &value)
{
    return PropertyListConversion::xmlFromBinary(PropertyListBinaryWriter::write(value, true));
}

QDateTime utc(qint64 msecsSince1970)
{
    // The zone is given explicitly so that the result does not depend on the time zone of the
    // machine running the tests.
    return QDateTime::fromMSecsSinceEpoch(msecsSince1970, QTimeZone::utc());
}

// Both limits are inclusive: the refusal test steps one millisecond outside each, and the random
// dates stay between them.
constexpr qint64 FirstDate = -62135596800000LL; // 0001-01-01T00:00:00Z
constexpr qint64 LastDate = 253402300799999LL; // 9999-12-31T23:59:59.999Z

// Wraps the innermost value in the given number of arrays, each holding a label and then the
// previous value. Labels count from the inside out: nested(2, x) gives ["level 1", ["level 0",
// x]], and nested(0, x) is x itself.
PropertyList nested(int levels, const PropertyList &innermost)
{
    PropertyList value = innermost;
    for (int i = 0; i < levels; ++i)
        value = PropertyList(PropertyList::Array { PropertyList(QStringLiteral("level %1").arg(i)), value });
    return value;
}

PropertyList dict(std::initializer_list<std::pair<QString, PropertyList>> entries)
{
    PropertyList::Dictionary d;
    for (const auto &[key, value] : entries)
        d.insert(key, value);
    return PropertyList(d);
}

PropertyList text(const QString &value)
{
    return PropertyList(value);
}

// Bytes run 3, 10, 17 and so on, modulo 256. Since 7 is odd, no byte repeats within the first 256,
// so at the lengths used here a dropped or swapped byte shows in the output. The array starts
// uninitialized, so the loop has to fill every position.
QByteArray counting(int length)
{
    QByteArray bytes(length, Qt::Uninitialized);
    for (int i = 0; i < length; ++i)
        bytes[i] = char(i * 7 + 3);
    return bytes;
}

// The name also becomes part of the GoogleTest test name, so it has to be unique and made of ASCII
// letters, digits or underscores. The pointer is not owned; string literals outlive the tests.
struct Document
{
    const char *name;
    PropertyList value;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Document. Without it, failures would show the raw bytes of the struct.
void PrintTo(const Document &document, std::ostream *os)
{
    *os << document.name;
}

std::vector<Document> documents()
{
    const QString esc(QChar(0x1B));
    PropertyList::Dictionary large;
    // Each title contains i, so all 2000 keys are distinct. Every third one has two parts, each
    // led by an escape character: i = 30 gives "Menu 3" and "Item 30", with the value "@~e"
    // because 30 % 26 is 4.
    for (int i = 0; i < 2000; ++i) {
        const QString title = i % 3 == 0
            ? esc + QStringLiteral("Menu %1").arg(i / 10) + esc + QStringLiteral("Item %1").arg(i)
            : QStringLiteral("Menu item number %1").arg(i);
        large.insert(title, text(QStringLiteral("@~%1").arg(QChar(u'a' + i % 26))));
    }
    PropertyList::Array reals;
    // Mixes fractions without an exact binary form, whole numbers small and huge, the extremes of
    // the type down to the smallest subnormal 5e-324, and zero, NaN and infinity with both signs.
    for (double r : { 0.1, -2.5, 1e300, -1e-300, 5e-324, 1.0 / 3, 1.0, -3.0, 100.0, 1e16, 1e17, 123456789012345678.0,
             std::numeric_limits<double>::max(), std::numeric_limits<double>::min(), 0.0, -0.0, std::nan(""),
             -std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity() })
        reals.append(PropertyList::real(r));
    PropertyList::Array integers;
    // Values sit at the edges of storage widths: 255 and 256 part one byte from two, and
    // 4294967296 is the first to need more than four. The casts give the braced list a single
    // element type, without which it would not compile.
    for (qint64 i : { qint64(0), qint64(-1), qint64(1), qint64(255), qint64(256), qint64(-300), qint64(70000),
             qint64(4294967296LL), std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::min() })
        integers.append(PropertyList::integer(i));
    PropertyList::Array dates;
    // Several entries have a fraction of a second before an epoch, where rounding direction
    // matters: -1 floors to 23:59:59 on the last day of 1969, while cutting toward zero would give
    // 1970.
    for (qint64 ms : { FirstDate, FirstDate + 999, 978307200000LL, 978307200000LL - 500, qint64(0), qint64(-1),
             -2208988800000LL + 250, // 1900, before 32-bit seconds
             -30610224000000LL, // 1000-01-01
             -30610224000001LL, // the last moment of year 999
             -59011459200000LL, // 0100-01-01
             951782400000LL, // 2000-02-29
             64092211200000LL, // 4001-01-01
             LastDate })
        dates.append(PropertyList::date(utc(ms)));
    PropertyList::Array data;
    // Lengths 1, 2 and 3 give the three base64 endings: two padding signs, one, and none. 51 bytes
    // encode to 68 characters and 57 to 76; 52 and 58 go just past those.
    for (int length : { 0, 1, 2, 3, 50, 51, 52, 57, 58, 200 })
        data.append(PropertyList::data(counting(length)));

    // DeepestNesting puts MaximumDepth - 1 arrays around an empty one, MaximumDepth in all, which
    // must still be written. The refusal test uses one array more, so the two together pin the
    // limit exactly.
    return {
        { "PlainString", text(QStringLiteral("plain")) },
        { "EmptyStringRoot", text(QString()) },
        { "MarkupEscaped", text(QStringLiteral("a < b && c > d; \"q\" 'a' ]]> <![CDATA[x]]>")) },
        { "ControlCharacters", text(QStringLiteral("tab\tline\nreturn\rcrlf\r\n\x01\x1b\x7f")) },
        { "UnicodeEveryWidth",
            text(QStringLiteral("é ü ß 日本 \uFFFD \uFEFF \uFFFF \U0001F600 \U0010FFFF"
                                "\uE000\uF8FF\uF702")) },
        { "UnpairedSurrogates",
            dict({ { QString(QChar(0xD800)), text(QString(QChar(0xDC00)) + QStringLiteral("x") + QChar(0xD83D)) } }) },
        { "EmptyKeyAndEmptyContainers",
            dict({ { QString(), text(QStringLiteral("empty key")) }, { QStringLiteral("a"), PropertyList::array() },
                { QStringLiteral("d"), PropertyList::dictionary() }, { QStringLiteral("s"), text(QString()) },
                { QStringLiteral("x"), PropertyList::data({}) } }) },
        { "EmptyArrayRoot", PropertyList::array() },
        { "EmptyDictionaryRoot", PropertyList::dictionary() },
        { "KeysInOrderBeyondAscii",
            dict({ { QStringLiteral("b"), PropertyList::integer(1) }, { QStringLiteral("B"), PropertyList::integer(2) },
                { QStringLiteral("é"), PropertyList::integer(3) },
                { QStringLiteral("\U0001F600"), PropertyList::integer(4) },
                { QStringLiteral("\uFFFF"), PropertyList::integer(5) },
                { QStringLiteral("a&<>"), PropertyList::integer(6) } }) },
        { "Integers", PropertyList(integers) },
        { "IntegerRoot", PropertyList::integer(-42) },
        { "Reals", PropertyList(reals) },
        { "RealRoot", PropertyList::real(2.5) },
        { "Booleans", PropertyList(PropertyList::Array { PropertyList::boolean(true), PropertyList::boolean(false) }) },
        { "Dates", PropertyList(dates) },
        { "DateRoot", PropertyList::date(utc(1600000000123LL)) },
        { "DataAtTheTop", PropertyList(data) },
        { "DataRoot", PropertyList::data(counting(200)) },
        { "EmptyDataRoot", PropertyList::data({}) },
        { "DataAtEveryIndentation", nested(12, PropertyList::data(counting(100))) },
        { "UidLookalike", dict({ { QStringLiteral("CF$UID"), PropertyList::integer(7) } }) },
        { "DeepestNesting", nested(PropertyList::MaximumDepth - 1, PropertyList::array()) },
        { "LargeDictionary", dict({ { QStringLiteral("NSUserKeyEquivalents"), PropertyList(large) } }) },
    };
}

// Holds no state; it only gives TEST_P its parameter type.
class XmlWriter : public ::testing::TestWithParam<Document>
{
};

TEST_P(XmlWriter, WritesTheBytesLibplistWrites)
{
    const PropertyList &value = GetParam().value;
    const QByteArray expected = throughLibplist(value);
    // Without this check, a document refused on both paths would pass as two equal empty strings.
    ASSERT_FALSE(expected.isEmpty());
    const QByteArray written = value.serialize(PropertyList::Format::Xml);
    EXPECT_EQ(written.toStdString(), expected.toStdString());
}

// Names each instance after its document instead of its index, so a single one can be picked with
// a test filter.
INSTANTIATE_TEST_SUITE_P(Documents, XmlWriter, ::testing::ValuesIn(documents()),
    [](const ::testing::TestParamInfo<Document> &info) { return std::string(info.param.name); });

TEST(XmlWriterRefusals, RefusesWhatTheBinaryDetourRefused)
{
    // Starts with one array and adds MaximumDepth more around it, one level beyond what is
    // accepted.
    PropertyList tooDeep = PropertyList::array();
    for (int i = 0; i < PropertyList::MaximumDepth; ++i)
        tooDeep = PropertyList(PropertyList::Array { tooDeep });
    const struct
    {
        const char *name;
        PropertyList value;
    } cases[] = {
        { "null root", PropertyList() },
        { "null element", PropertyList(PropertyList::Array { PropertyList::integer(1), PropertyList() }) },
        { "NUL in a text", text(QStringLiteral("a") + QChar(0) + QStringLiteral("b")) },
        { "NUL in a key", dict({ { QString(QChar(0)), PropertyList::integer(1) } }) },
        { "too deep", tooDeep },
        { "before year 1", PropertyList::date(utc(FirstDate - 1)) },
        { "after year 9999", PropertyList::date(utc(LastDate + 1)) },
    };
    // Checking both paths shows that the direct writer refuses what the detour refuses, not merely
    // what this table claims.
    for (const auto &c : cases) {
        EXPECT_TRUE(throughLibplist(c.value).isEmpty()) << c.name;
        EXPECT_TRUE(c.value.serialize(PropertyList::Format::Xml).isEmpty()) << c.name;
    }
}

// Random documents of every kind of value, with texts drawn from the characters that
// need care (markup, control characters, every UTF-8 width, surrogates paired and not).
class RandomDocuments
{
public:
    // A fixed seed gives a repeatable sequence, so the document number in a failure message is
    // enough to find that document again with the same build.
    explicit RandomDocuments(quint64 seed)
        : m_random(seed)
    { }

    // A container at the root, most of the time; a scalar root now and then.
    PropertyList document() { return below(10) == 0 ? value(0, 0) : value(0, 7 + int(below(3))); }

    // From depth 6 on, only kinds 0 to 6 can be drawn, all of them scalars, which is what ends the
    // recursion. Containers therefore sit at depths 0 to 5.
    PropertyList value(int depth) { return value(depth, int(below(depth >= 6 ? 7 : 10))); }

    // The kind numbers act as weights: texts own 5 and 6, arrays 7 and 8, dictionaries only 9.
    // document() depends on this layout, since it passes 0 for a scalar root, an integer, and 7 to
    // 9 for a container.
    PropertyList value(int depth, int kind)
    {
        switch (kind) {
        case 0:
            return PropertyList::integer(integer());
        case 1:
            return PropertyList::real(real());
        case 2:
            return PropertyList::boolean(below(2) == 0);
        case 3:
            return PropertyList::date(utc(date()));
        case 4: {
            // Three in four are at most 7 bytes long; the rest reach up to 299, enough for base64
            // of several lines' length.
            QByteArray bytes(qsizetype(below(4) == 0 ? below(300) : below(8)), Qt::Uninitialized);
            for (char &b : bytes)
                b = char(m_random());
            return PropertyList::data(bytes);
        }
        case 5:
        case 6:
            return PropertyList(string());
        case 7:
        case 8: {
            PropertyList::Array array;
            // The count is 0 to 5, so empty containers turn up at any container depth.
            for (quint64 n = below(6); n > 0; --n)
                array.append(value(depth + 1));
            return PropertyList(array);
        }
        default: {
            PropertyList::Dictionary dictionary;
            for (quint64 n = below(6); n > 0; --n)
                dictionary.insert(string(), value(depth + 1));
            return PropertyList(dictionary);
        }
        }
    }

private:
    // Gives 0 to n - 1; n must not be zero, as the remainder would be undefined.
    quint64 below(quint64 n) { return m_random() % n; }

    qint64 integer()
    {
        switch (below(4)) {
        case 0:
            return qint64(m_random());
        case 1:
            return qint64(below(600)) - 300;
        case 2:
            // A shift of 0 to 63 bits spreads the results over all magnitudes. Unshifted draws
            // would nearly all be huge.
            return qint64(m_random() >> below(64));
        default:
            return -qint64(m_random() >> below(64));
        }
    }

    double real()
    {
        static const double special[] = { 0.0, -0.0, std::nan(""), std::numeric_limits<double>::infinity(),
            -std::numeric_limits<double>::infinity(), 1.0, 0.1, 1e16, 1e17, 5e-324 };
        switch (below(4)) {
        case 0:
            return special[below(std::size(special))];
        case 1: { // any bit pattern: subnormals, NaN payloads, extremes
            const quint64 bits = m_random();
            double value;
            // Copying the bytes reinterprets the bits without breaking the aliasing rules, as a
            // pointer cast would.
            std::memcpy(&value, &bits, sizeof value);
            return value;
        }
        case 2:
            return double(qint64(below(2000000)) - 1000000) / double(1 + below(1000));
        default:
            return double(qint64(m_random() >> below(64)));
        }
    }

    qint64 date()
    {
        switch (below(3)) {
        case 0:
            // The + 1 makes LastDate itself reachable. None of the three branches leaves the
            // accepted range, so no document is refused because of its date.
            return FirstDate + qint64(below(quint64(LastDate - FirstDate + 1)));
        case 1:
            return below(2) == 0 ? FirstDate + qint64(below(100000)) : LastDate - qint64(below(100000));
        default: // around the reference date and 1970, where a floor or a cut differ
            return (below(2) == 0 ? 978307200000LL : 0) + qint64(below(20000)) - 10000;
        }
    }

    QString string()
    {
        // 0x7F and 0x80, and 0x7FF and 0x800, lie on either side of the steps to a longer UTF-8
        // sequence. NUL is left out because a text containing it is refused. Neighbouring draws
        // can also form sequences such as "]]>" or a carriage return with a line feed.
        static const char16_t alphabet[] = { u'a', u'Z', u'0', u' ', u'&', u'<', u'>', u'"', u'\'', u']', u'\r', u'\n',
            u'\t', 0x01, 0x1B, 0x7F, 0x80, 0xE9, 0x7FF, 0x800, 0x65E5, 0xE000, 0xF702, 0xFEFF, 0xFFFD, 0xFFFF };
        QString text;
        for (quint64 n = below(4) == 0 ? below(60) : below(8); n > 0; --n) {
            // The three extra picks stand for special cases: with 26 characters listed, 26 makes a
            // surrogate pair, and 27 and 28 make a lone half or, more often, a run of letters.
            const quint64 pick = below(std::size(alphabet) + 3);
            if (pick < std::size(alphabet)) {
                text.append(QChar(alphabet[pick]));
            } else if (pick == std::size(alphabet)) { // a pair, beyond the basic plane
                const char32_t code = char32_t(0x10000 + below(0x100000));
                text.append(QString::fromUcs4(&code, 1));
            } else if (below(8) == 0) { // a lone half of a pair, now and then
                text.append(QChar(char16_t(0xD800 + below(0x800))));
            } else { // a run of plain letters, ending anywhere in a block of eight
                for (quint64 letters = 1 + below(20); letters > 0; --letters)
                    text.append(QChar(char16_t(u'a' + below(26))));
            }
        }
        return text;
    }

    // Every draw advances this one engine, so adding, removing or reordering a draw changes all
    // the documents that follow for the same seed.
    std::mt19937_64 m_random;
};

TEST(XmlWriterRandom, ThousandsOfDocumentsMatchLibplistByteForByte)
{
    RandomDocuments random(20270105);
    int compared = 0;
    qsizetype bytes = 0;
    for (int i = 0; i < 4000; ++i) {
        const PropertyList value = random.document();
        const QByteArray expected = throughLibplist(value);
        const QByteArray written = value.serialize(PropertyList::Format::Xml);
        // Refusals count as a match here when both sides are empty, so the counters below are
        // needed to show that real text was compared.
        ASSERT_EQ(written.toStdString(), expected.toStdString()) << "document " << i;
        compared += expected.isEmpty() ? 0 : 1;
        bytes += expected.size();
    }
    // Most documents are writable, so the comparison is of text, and of some length.
    EXPECT_GT(compared, 3000);
    // Requires an average above 300 bytes over all 4000 documents, with refused ones counted as
    // zero.
    EXPECT_GT(bytes, 4000 * 300);
}

// The value as the XML form holds it: dates in whole seconds, floored; texts with
// unpaired surrogates replaced.
PropertyList asWrittenInXml(const PropertyList &value)
{
    switch (value.type()) {
    case PropertyList::Type::Date: {
        const qint64 ms = value.asDate()->toMSecsSinceEpoch();
        // The remainder takes the sign of the dividend in C++, so adding 1000 and reducing again
        // brings it into 0 to 999. For -1 that gives 999 and a result of -1000; for 1500 it gives
        // 500 and 1000.
        return PropertyList::date(utc(ms - ((ms % 1000) + 1000) % 1000));
    }
    case PropertyList::Type::String:
        // The trip through UTF-8 replaces lone halves and leaves valid text as it was. Keys below
        // get the same treatment.
        return PropertyList(QString::fromUtf8(value.stringValue()->toUtf8()));
    case PropertyList::Type::Array: {
        PropertyList::Array array;
        for (const PropertyList &element : *value.asArray())
            array.append(asWrittenInXml(element));
        return PropertyList(array);
    }
    case PropertyList::Type::Dictionary: {
        PropertyList::Dictionary dictionary;
        const PropertyList::Dictionary &d = *value.asDictionary();
        for (auto it = d.cbegin(); it != d.cend(); ++it)
            dictionary.insert(QString::fromUtf8(it.key().toUtf8()), asWrittenInXml(it.value()));
        return PropertyList(dictionary);
    }
    default:
        return value;
    }
}

// Through libplist's own XML reader and its binary writer, then our binary reader.
PropertyList readByLibplist(const QByteArray &xml)
{
    plist_t node = nullptr;
    plist_from_xml(xml.constData(), uint32_t(xml.size()), &node);
    // The node stays null when libplist cannot parse the text, and the null value returned then
    // fails the caller's comparison.
    if (!node)
        return {};
    char *bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(node, &bytes, &length);
    plist_free(node);
    // The byte array makes its own copy, so libplist's buffer can be released before parsing.
    const QByteArray binary(bytes, qsizetype(length));
    plist_to_bin_free(bytes);
    return PropertyList::parse(binary);
}

TEST(XmlWriterRandom, WrittenDocumentsReadBackThroughOurReaderAndLibplist)
{
    RandomDocuments random(7);
    int read = 0;
    for (int i = 0; i < 1000; ++i) {
        const PropertyList value = random.document();
        const QByteArray xml = value.serialize(PropertyList::Format::Xml);
        // A refused value has no text to read back; the final count keeps such skips from emptying
        // the test.
        if (xml.isEmpty())
            continue;
        const PropertyList expected = asWrittenInXml(value);
        QString error;
        const PropertyList ours = PropertyList::parse(xml, &error);
        // The XML goes into the message because the comparison itself only yields true or false.
        ASSERT_TRUE(ours == expected) << "document " << i << ": " << error.toStdString() << "\n" << xml.toStdString();
        ASSERT_TRUE(readByLibplist(xml) == expected) << "document " << i << "\n" << xml.toStdString();
        ++read;
    }
    EXPECT_GT(read, 700);
}

} // namespace
