/*
 * Decodes a binary property list directly from its bytes, without building libplist's tree. The
 * trailer gives the location of the offset table and the root object; from there objects are read
 * recursively, each reference being looked up in the table. Three outcomes steer the caller: Read
 * delivers a value, Refused rejects the document with a reason, and NotHandled leaves the whole
 * document to another reader. Two small caches let texts and containers that are referred to
 * repeatedly share one value.
 */
#include "platform/plist/PropertyListBinaryReader.h"

#include "platform/plist/PropertyListFormat.h"
#include "platform/plist/PropertyListTextBlocks.h"

#include <cstring>
#include <map>
#include <vector>

using PropertyListBinaryReader::Outcome;
using PropertyListFormat::readBigEndian;

namespace {

// Follows offsets and counts without bounds checks of its own, so the bytes must first have passed
// PropertyListInputCheck::checkBinary(), as parse() arranges. It keeps a bare pointer, so the
// array must outlive the reader.
class Reader
{
public:
    explicit Reader(const QByteArray &bytes)
        : m_data(reinterpret_cast<const uchar *>(bytes.constData()))
    {
        // The trailer is the last 32 bytes: two single-byte sizes at 6 and 7, then three
        // big-endian 64-bit numbers.
        const uchar *trailer = m_data + bytes.size() - 32;
        m_offsetSize = trailer[6];
        m_refSize = trailer[7];
        m_objectCount = readBigEndian(trailer + 8, 8);
        m_root = readBigEndian(trailer + 16, 8);
        m_tableOffset = readBigEndian(trailer + 24, 8);
    }

    Outcome read(PropertyList &out, QString &failure)
    {
        // Sizes other than 1, 2, 4 and 8 bytes pass the checks but are libplist's to judge.
        const auto usual = [](int size) { return size == 1 || size == 2 || size == 4 || size == 8; };
        if (!usual(m_offsetSize) || !usual(m_refSize))
            return Outcome::NotHandled;
        return readObject(m_root, out, failure, 0);
    }

private:
    // The table holds one entry of m_offsetSize bytes per object: with the table at 100 and
    // two-byte entries, object 3 is looked up at 106.
    quint64 offsetOf(quint64 object) const
    {
        return readBigEndian(m_data + m_tableOffset + object * quint64(m_offsetSize), m_offsetSize);
    }

    // position is the first reference after a container's count, which is where count() leaves it.
    quint64 ref(quint64 position, quint64 index) const
    {
        return readBigEndian(m_data + position + index * quint64(m_refSize), m_refSize);
    }

    // The element count after a marker; the checks have bounded it already.
    quint64 count(quint64 &position) const
    {
        // A low nibble of 15 means that the count follows as an integer with its own marker, whose
        // low nibble is the base-2 logarithm of its size. The bytes 5F 10 14 thus give size 1 and
        // count 20. Either way position ends on the first byte of content.
        const quint64 low = m_data[position] & 0x0F;
        ++position;
        if (low != 0x0F)
            return low;
        const int size = 1 << (m_data[position] & 0x0F);
        ++position;
        const quint64 value = readBigEndian(m_data + position, size);
        position += quint64(size);
        return value;
    }

    // depth counts the containers above the object.
    Outcome readObject(quint64 object, PropertyList &out, QString &failure, int depth)
    {
        if (object >= m_objectCount)
            return Outcome::NotHandled;
        quint64 position = offsetOf(object);
        const uchar marker = m_data[position];
        switch (marker >> 4) {
        case 0x0:
            if (marker != 0x08 && marker != 0x09)
                return Outcome::NotHandled;
            out = PropertyList::boolean(marker == 0x09);
            return Outcome::Read;
        case 0x1: {
            // The nibble is the base-2 logarithm of the byte count: marker 0x11 is followed by two
            // bytes, and FF FF there reads as 65535. Integers wider than eight bytes are not
            // handled here.
            const int exponent = marker & 0x0F;
            if (exponent > 3)
                return Outcome::NotHandled;
            // Eight bytes are the signed value; shorter ones are unsigned.
            out = PropertyList::integer(qint64(readBigEndian(m_data + position + 1, 1 << exponent)));
            return Outcome::Read;
        }
        case 0x2:
            if (marker == 0x22) {
                // The bits are copied into the float, since a pointer cast would break the
                // aliasing rules.
                const auto bits = quint32(readBigEndian(m_data + position + 1, 4));
                float value;
                std::memcpy(&value, &bits, sizeof value);
                out = PropertyList::real(double(value));
            } else if (marker == 0x23) {
                const quint64 bits = readBigEndian(m_data + position + 1, 8);
                double value;
                std::memcpy(&value, &bits, sizeof value);
                out = PropertyList::real(value);
            } else {
                return Outcome::NotHandled;
            }
            return Outcome::Read;
        case 0x3: {
            const quint64 bits = readBigEndian(m_data + position + 1, 8);
            double seconds;
            std::memcpy(&seconds, &bits, sizeof seconds);
            out = PropertyListFormat::dateFromSeconds(seconds);
            // Refused, not NotHandled: the document fails with this reason and parse() does not
            // try the conversion.
            if (out.isNull()) {
                failure = PropertyListFormat::invalidText(QStringLiteral("date out of range"));
                return Outcome::Refused;
            }
            return Outcome::Read;
        }
        case 0x4: {
            const quint64 length = count(position);
            // QByteArray copies the bytes here, so the value does not depend on the input buffer.
            out = PropertyList::data(QByteArray(reinterpret_cast<const char *>(m_data + position), qsizetype(length)));
            return Outcome::Read;
        }
        case 0x5:
        case 0x6: {
            QString text;
            // Passes the object number rather than the position, so that the text cache is
            // consulted.
            if (!readText(object, text))
                return Outcome::NotHandled;
            out = PropertyList(text);
            return Outcome::Read;
        }
        case 0x8: {
            // Keyed archives' references, in one to eight bytes, unsigned; shown the way
            // the XML form spells them.
            const int size = (marker & 0x0F) + 1;
            // Marker 0x80 means one byte and 0x87 eight; larger sizes would not fit the integer.
            if (size > 8)
                return Outcome::NotHandled;
            // A reference turns into a dictionary, so it counts as a level of nesting like a real
            // container.
            if (depth >= PropertyList::MaximumDepth) {
                failure = PropertyListFormat::depthText();
                return Outcome::Refused;
            }
            PropertyList::Dictionary uid;
            uid.insert(QStringLiteral("CF$UID"),
                PropertyList::integer(qint64(readBigEndian(m_data + position + 1, size))));
            out = PropertyList(std::move(uid));
            return Outcome::Read;
        }
        case 0xA:
        case 0xD: {
            // The checks bound the depth already; the recursion is bounded all the same.
            if (depth >= PropertyList::MaximumDepth) {
                failure = PropertyListFormat::depthText();
                return Outcome::Refused;
            }
            // A container referred to again is the same value: share it rather than
            // expanding it once more.
            ContainerSlot &slot = m_containers[object % ContainerSlots];
            // Each object has just one possible slot: 5 and 132 both map to slot 5, and the later
            // one evicts the earlier. A miss only costs another read.
            if (slot.object == object) {
                out = slot.value;
                return Outcome::Read;
            }
            const Outcome outcome = marker >> 4 == 0xA ? readArray(position, out, failure, depth)
                                                       : readDictionary(position, out, failure, depth);
            // Stored only once complete, so a half-read container is never shared. Nested
            // containers may have used the same slot meanwhile and are overwritten; the reference
            // stays valid because the vector is never resized.
            if (outcome == Outcome::Read) {
                slot.object = object;
                slot.value = out;
            }
            return outcome;
        }
        default: // sets and whatever else libplist may make of them
            return Outcome::NotHandled;
        }
    }

    Outcome readArray(quint64 position, PropertyList &out, QString &failure, int depth)
    {
        const quint64 elements = count(position);
        PropertyList::Array array;
        array.reserve(qsizetype(elements));
        for (quint64 i = 0; i < elements; ++i) {
            PropertyList element;
            const Outcome outcome = readObject(ref(position, i), element, failure, depth + 1);
            // Any outcome but Read abandons the whole document, and out is left untouched.
            if (outcome != Outcome::Read)
                return outcome;
            array.append(std::move(element));
        }
        out = PropertyList(std::move(array));
        return Outcome::Read;
    }

    Outcome readDictionary(quint64 position, PropertyList &out, QString &failure, int depth)
    {
        const quint64 entries = count(position);
        std::map<QString, PropertyList> dictionary;
        for (quint64 i = 0; i < entries; ++i) {
            QString key;
            if (!readText(ref(position, i), key))
                return Outcome::NotHandled;
            PropertyList value;
            // All key references come before all value references: with three entries, key 1 is at
            // index 1 and its value at index 4.
            const Outcome outcome = readObject(ref(position, entries + i), value, failure, depth + 1);
            if (outcome != Outcome::Read)
                return outcome;
            // Keys usually come in order (every writer of this program sorts them): a
            // hint at the end makes each insertion constant time, and is merely ignored
            // otherwise. A repeated key keeps its last value.
            const size_t before = dictionary.size();
            const auto it = dictionary.try_emplace(dictionary.end(), std::move(key), std::move(value));
            // try_emplace leaves its arguments unmoved when the key exists, so value is still
            // intact here.
            if (dictionary.size() == before)
                it->second = std::move(value);
        }
        // The finished map is moved into the QMap, which avoids inserting the entries a second
        // time.
        out = PropertyList(PropertyList::Dictionary(std::move(dictionary)));
        return Outcome::Read;
    }

    // A text object; false for anything else, and for texts libplist's reader might
    // change or refuse (NUL, bytes above ASCII in an ASCII text, surrogates, a leading
    // byte-order mark, an empty UTF-16 text).
    bool readText(quint64 object, QString &out)
    {
        if (object >= m_objectCount)
            return false;
        // Binary writers store each distinct text once: the same object, the same QString.
        Slot &slot = m_texts[object % TextSlots];
        if (slot.object == object) {
            out = slot.text;
            return true;
        }
        quint64 position = offsetOf(object);
        const uchar kind = m_data[position] >> 4;
        if (kind != 0x5 && kind != 0x6)
            return false;
        // For UTF-16 this counts code units, not bytes, so the text occupies twice as many bytes.
        const quint64 length = count(position);
        const uchar *text = m_data + position;
        if (length == 0) {
            if (kind == 0x6) // libplist refuses the document
                return false;
            out = QString::fromUtf8("", 0);
        } else if (kind == 0x5) {
            for (quint64 i = 0; i < length; ++i) {
                if (text[i] == 0 || text[i] >= 0x80)
                    return false;
            }
            out = m_blocks.ascii(reinterpret_cast<const char *>(text), qsizetype(length));
        } else {
            if (text[0] == 0xFE && text[1] == 0xFF) // the UTF-8 conversion drops a leading BOM
                return false;
            for (quint64 i = 0; i < length; ++i) {
                // Joins two big-endian bytes into one unit: 20 AC becomes U+20AC.
                const char16_t unit = char16_t((text[2 * i] << 8) | text[2 * i + 1]);
                if (unit == 0 || QChar::isSurrogate(unit))
                    return false;
            }
            out = m_blocks.utf16BigEndian(text, qsizetype(length));
        }
        // Reached only by accepted texts, so a hit in the cache needs no second check.
        slot.object = object;
        slot.text = out;
        return true;
    }

    static constexpr size_t TextSlots = 1021;
    struct Slot
    {
        // The all-ones marker means empty. No real object can match it, because numbers are tested
        // against m_objectCount before the look-up.
        quint64 object = ~quint64(0);
        QString text;
    };
    static constexpr size_t ContainerSlots = 127;
    struct ContainerSlot
    {
        quint64 object = ~quint64(0);
        PropertyList value;
    };

    const uchar *m_data;
    int m_offsetSize = 0;
    int m_refSize = 0;
    quint64 m_objectCount = 0;
    quint64 m_root = 0;
    quint64 m_tableOffset = 0;
    std::vector<Slot> m_texts = std::vector<Slot>(TextSlots);
    std::vector<ContainerSlot> m_containers = std::vector<ContainerSlot>(ContainerSlots);
    PropertyListTextBlocks m_blocks;
};

} // namespace

namespace PropertyListBinaryReader {

// Writes *value only on Read and *failure only on Refused; after NotHandled both are as the caller
// left them, ready for the other reader.
Outcome read(const QByteArray &bytes, PropertyList *value, QString *failure)
{
    PropertyList result;
    QString reason;
    const Outcome outcome = Reader(bytes).read(result, reason);
    if (outcome == Outcome::Read)
        *value = std::move(result);
    else if (outcome == Outcome::Refused)
        *failure = reason;
    return outcome;
}

} // namespace PropertyListBinaryReader
