/*
 * Serializes a tree of values into "bplist00" bytes in two passes. The first walks the tree
 * recursively, gives each distinct scalar or text one number and each container its own, and
 * records the containers' references in one flat list. The second runs through the numbered
 * objects in order, appends their bytes and notes where each one starts. Those positions become
 * the offset table, and a 32-byte trailer closes the document. The passes cannot be interleaved,
 * because the width of a reference depends on the final object count. Any value that cannot be
 * written stops the first pass, before a byte is output.
 */
#include "platform/plist/PropertyListBinaryWriter.h"

#include "platform/plist/PropertyListFormat.h"

#include <QHash>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using PropertyListFormat::ReferenceDateOffsetMSecs;

namespace {

// 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z: the dates a four-digit year spells.
constexpr qint64 FirstXmlDateMSecs = -62135596800000LL;
// The start of the last second allowed. The check in collect adds 1000, so 253402300799999 still
// passes and is floored to this value, while 253402300800000 is refused.
constexpr qint64 LastXmlDateMSecs = 253402300799000LL;

// Serves one document: the tables and the output are never cleared, so a second write on the same
// instance would carry on from the first one's numbers. The tree must stay alive and unchanged
// until write returns, since the objects point into it.
class BinaryWriter
{
public:
    explicit BinaryWriter(bool forXml = false)
        : m_forXml(forXml)
    { }

    // Empty when something cannot be written (null inside, text with NUL, too deep).
    QByteArray write(const PropertyList &root)
    {
        // Past this check at least one object exists, so objectCount - 1 below cannot wrap.
        if (collect(root, 0) < 0)
            return {};
        const quint64 objectCount = m_objects.size();
        // A reference must hold the highest index, not the count: 256 objects still fit one byte,
        // 257 need two. This has to be set before writeObject runs, because appendRefs uses it.
        m_refSize = byteCount(objectCount - 1);

        // Only an estimate to save reallocations; long texts and data simply make the buffer grow.
        m_out.reserve(size_t(8 + m_objects.size() * 12 + m_refs.size() * m_refSize + 64));
        m_out.append("bplist00", 8);
        std::vector<quint64> offsets;
        offsets.reserve(m_objects.size());
        for (const Object &object : m_objects) {
            offsets.push_back(quint64(m_out.size()));
            writeObject(object);
        }
        const quint64 tableOffset = quint64(m_out.size());
        // Objects are appended in order, so the last offset is the largest and its width suits the
        // whole table.
        const int offsetSize = byteCount(offsets.empty() ? 0 : offsets.back());
        for (quint64 offset : offsets)
            appendBigEndian(offset, offsetSize);

        // Bytes 16 to 23, the root's index, stay zero. The other numbers are stored with the
        // highest byte first.
        char trailer[32] = {};
        trailer[6] = char(offsetSize);
        trailer[7] = char(m_refSize);
        for (int i = 0; i < 8; ++i) {
            trailer[8 + i] = char(objectCount >> (56 - 8 * i));
            trailer[24 + i] = char(tableOffset >> (56 - 8 * i));
        }
        m_out.append(trailer, sizeof trailer); // the root is object 0
        return QByteArray(m_out.data(), qsizetype(m_out.size()));
    }

private:
    // A value, or (value null) a string: dictionary keys are no values of their own.
    struct Object
    {
        // Not owned: the address of the value handed to collect, read again in the second pass.
        const PropertyList *value;
        QString text;
        // Where the container's run in m_refs begins; scalars and texts leave it 0 and never use
        // it.
        size_t firstRef;
    };

    // Only widths that are powers of two, since markers store the exponent: 255 gives 1, 256 gives
    // 2, 65536 gives 4.
    static int byteCount(quint64 value)
    {
        return value <= 0xFF ? 1 : value <= 0xFFFF ? 2 : value <= 0xFFFFFFFFULL ? 4 : 8;
    }

    // Numbers the object and everything below it; the index, or -1 when it cannot be
    // written.
    qint64 collect(const PropertyList &value, int depth)
    {
        switch (value.type()) {
        case PropertyList::Type::Null:
            return -1;
        case PropertyList::Type::String:
            return collectString(*value.asString());
        case PropertyList::Type::Array: {
            if (depth >= PropertyList::MaximumDepth)
                return -1;
            const PropertyList::Array &array = *value.asArray();
            // The references are reserved before the children are numbered, so that each
            // container's stay contiguous.
            const size_t first = m_refs.size();
            // Adding the container before its children is what makes the root object 0.
            const qint64 index = add(Object { &value, QString(), first });
            m_refs.resize(first + size_t(array.size()));
            for (qsizetype i = 0; i < array.size(); ++i) {
                const qint64 child = collect(array.at(i), depth + 1);
                if (child < 0)
                    return -1;
                // Indexed afresh after the recursion, because nested containers grow m_refs and
                // may move its storage.
                m_refs[first + size_t(i)] = quint64(child);
            }
            return index;
        }
        case PropertyList::Type::Dictionary: {
            if (depth >= PropertyList::MaximumDepth)
                return -1;
            const PropertyList::Dictionary &dictionary = *value.asDictionary();
            const size_t first = m_refs.size();
            const qint64 index = add(Object { &value, QString(), first });
            const size_t count = size_t(dictionary.size());
            // Room for the keys and about as many texts among the values, grown
            // geometrically so that many small dictionaries do not rehash each time.
            const qsizetype wanted = m_strings.size() + qsizetype(2 * count);
            if (wanted > m_strings.capacity())
                m_strings.reserve(std::max(wanted, 2 * m_strings.capacity()));
            // For {"a": true, "b": "a"} the dictionary is object 0, the keys are 1 and 2 and true
            // is 3; the value "a" finds object 1 again, so the run reads 1, 2, 3, 1. Both loops
            // below must visit the entries in the same order, or keys and values would no longer
            // match.
            m_refs.resize(first + 2 * count); // the keys' references, then the values'
            size_t i = 0;
            for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it, ++i) {
                const qint64 key = collectString(it.key());
                if (key < 0)
                    return -1;
                m_refs[first + i] = quint64(key);
            }
            i = 0;
            for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it, ++i) {
                const qint64 child = collect(it.value(), depth + 1);
                if (child < 0)
                    return -1;
                m_refs[first + count + i] = quint64(child);
            }
            return index;
        }
        case PropertyList::Type::Integer:
            // Each type has its own table, so an integer and a date with the same 64 bits are not
            // merged into one object.
            return unique(m_integers, quint64(*value.asInteger()), value);
        case PropertyList::Type::Real:
            return unique(m_reals, bitsOf(*value.asReal()), value);
        case PropertyList::Type::Date: {
            const qint64 msecs = value.asDate()->toMSecsSinceEpoch();
            if (m_forXml && (msecs < FirstXmlDateMSecs || msecs >= LastXmlDateMSecs + 1000))
                return -1;
            return unique(m_dates, quint64(msecs), value);
        }
        case PropertyList::Type::Boolean: {
            qint64 &slot = m_booleans[*value.asBoolean() ? 1 : 0];
            if (slot < 0)
                slot = add(Object { &value, QString(), 0 });
            return slot;
        }
        case PropertyList::Type::Data:
            return unique(m_data, *value.asData(), value);
        }
        return -1;
    }

    // Used as a hash key as well as for output; a NaN finds its earlier copy this way, which
    // comparing doubles would not do.
    static quint64 bitsOf(double value)
    {
        quint64 bits;
        std::memcpy(&bits, &value, sizeof bits);
        return bits;
    }

    // Equal values are written once, which keeps files of repetitive settings small.
    template<typename Key>
    qint64 unique(QHash<Key, quint64> &known, const Key &key, const PropertyList &value)
    {
        const auto it = known.constFind(key);
        if (it != known.cend())
            return qint64(*it);
        const qint64 index = add(Object { &value, QString(), 0 });
        known.insert(key, quint64(index));
        return index;
    }

    // Keys and text values share one table. It is keyed by the text as given rather than as
    // written, so a repeated text is found before it is scanned again.
    qint64 collectString(const QString &text)
    {
        const auto known = m_strings.constFind(text);
        if (known != m_strings.cend())
            return qint64(*known);
        QString written = text;
        const char16_t *p = reinterpret_cast<const char16_t *>(text.utf16());
        const qsizetype n = text.size();
        for (qsizetype i = 0; i < n; ++i) {
            // A NUL would cut the text short in readers that hand out C strings.
            if (p[i] == 0)
                return -1;
            if (!QChar::isSurrogate(p[i]))
                continue;
            // A valid pair is skipped as a whole, otherwise its low half would be taken for an
            // unpaired one on the next turn.
            if (QChar::isHighSurrogate(p[i]) && i + 1 < n && QChar::isLowSurrogate(p[i + 1]))
                ++i;
            else // unpaired: U+FFFD, as any UTF-8 conversion of the text would give
                written = QString::fromUtf8(text.toUtf8());
        }
        const qint64 index = add(Object { nullptr, std::move(written), 0 });
        m_strings.insert(text, quint64(index));
        return index;
    }

    qint64 add(Object &&object)
    {
        m_objects.push_back(std::move(object));
        return qint64(m_objects.size() - 1);
    }

    // Bytes above size are dropped silently, so the caller must pass a width that holds the value,
    // 8 at most.
    void appendBigEndian(quint64 value, int size)
    {
        char bytes[8];
        for (int i = 0; i < size; ++i)
            bytes[i] = char(value >> (8 * (size - 1 - i)));
        m_out.append(bytes, size_t(size));
    }

    // Counts up to 14 fit the marker's low half: three array elements give A3. From 15 on that
    // half is F and an integer follows, so 20 ASCII characters give 5F 10 14 and 300 give 5F 11 01
    // 2C.
    void appendMarker(uchar kind, quint64 count)
    {
        if (count < 15) {
            m_out.push_back(char(kind | count));
            return;
        }
        m_out.push_back(char(kind | 0x0F));
        const int size = byteCount(count);
        m_out.push_back(char(0x10 | (size == 1 ? 0 : size == 2 ? 1 : size == 4 ? 2 : 3)));
        appendBigEndian(count, size);
    }

    void appendDouble(uchar marker, double value)
    {
        m_out.push_back(char(marker));
        appendBigEndian(bitsOf(value), 8);
    }

    void appendRefs(size_t first, size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            appendBigEndian(m_refs[first + i], m_refSize);
    }

    // The combined bits stay below 0x80 only if every unit does, which allows one byte per
    // character; an empty text takes this branch too. Otherwise the count is in UTF-16 units, so a
    // surrogate pair counts as two.
    void writeString(const QString &text)
    {
        const char16_t *p = reinterpret_cast<const char16_t *>(text.utf16());
        const qsizetype n = text.size();
        char16_t all = 0;
        for (qsizetype i = 0; i < n; ++i)
            all |= p[i];
        if (all < 0x80) {
            appendMarker(0x50, quint64(n));
            const size_t at = m_out.size();
            m_out.resize(at + size_t(n));
            char *out = m_out.data() + at;
            for (qsizetype i = 0; i < n; ++i)
                out[i] = char(p[i]);
        } else {
            appendMarker(0x60, quint64(n));
            const size_t at = m_out.size();
            m_out.resize(at + 2 * size_t(n));
            char *out = m_out.data() + at;
            for (qsizetype i = 0; i < n; ++i) {
                out[2 * i] = char(p[i] >> 8);
                out[2 * i + 1] = char(p[i] & 0xFF);
            }
        }
    }

    void writeObject(const Object &object)
    {
        if (!object.value) {
            writeString(object.text);
            return;
        }
        const PropertyList &value = *object.value;
        switch (value.type()) {
        case PropertyList::Type::Integer: {
            // Negative numbers take all eight bytes, two's complement.
            const qint64 number = *value.asInteger();
            // Shorter forms are read as unsigned: 200 is written as 10 C8 and must not come back
            // as -56.
            const int size = number < 0 ? 8 : byteCount(quint64(number));
            m_out.push_back(char(0x10 | (size == 1 ? 0 : size == 2 ? 1 : size == 4 ? 2 : 3)));
            appendBigEndian(quint64(number), size);
            break;
        }
        case PropertyList::Type::Real:
            appendDouble(0x23, *value.asReal());
            break;
        case PropertyList::Type::Boolean:
            m_out.push_back(char(*value.asBoolean() ? 0x09 : 0x08));
            break;
        case PropertyList::Type::Date: {
            // The subtraction is done in whole milliseconds before dividing. A date 1500 ms before
            // 2001 gives -1.5, and -2 for XML.
            const double seconds = double(value.asDate()->toMSecsSinceEpoch() - ReferenceDateOffsetMSecs) / 1000.0;
            appendDouble(0x33, m_forXml ? std::floor(seconds) : seconds);
            break;
        }
        case PropertyList::Type::Data: {
            const QByteArray bytes = *value.asData();
            appendMarker(0x40, quint64(bytes.size()));
            m_out.append(bytes.constData(), size_t(bytes.size()));
            break;
        }
        case PropertyList::Type::Array: {
            const quint64 count = quint64(value.asArray()->size());
            appendMarker(0xA0, count);
            appendRefs(object.firstRef, count);
            break;
        }
        case PropertyList::Type::Dictionary: {
            const quint64 count = quint64(value.asDictionary()->size());
            appendMarker(0xD0, count);
            // The marker states the number of entries, but twice as many references follow, keys
            // first.
            appendRefs(object.firstRef, 2 * count);
            break;
        }
        case PropertyList::Type::String:
        case PropertyList::Type::Null:
            break; // numbered as text, or refused while numbering
        }
    }

    std::vector<Object> m_objects;
    // Object numbers, one unbroken run per container starting at its firstRef.
    std::vector<quint64> m_refs;
    QHash<QString, quint64> m_strings;
    QHash<quint64, quint64> m_integers;
    QHash<quint64, quint64> m_reals; // by bit pattern: 0.0 and -0.0 stay apart
    QHash<quint64, quint64> m_dates; // by milliseconds, the precision of a date here
    QHash<QByteArray, quint64> m_data;
    // Indexes of false and true, -1 until the value first occurs.
    qint64 m_booleans[2] = { -1, -1 };
    bool m_forXml = false;
    std::string m_out; // appends inline, unlike QByteArray
    int m_refSize = 1;
};

} // namespace

namespace PropertyListBinaryWriter {

QByteArray write(const PropertyList &root, bool forXml)
{
    return BinaryWriter(forXml).write(root);
}

} // namespace PropertyListBinaryWriter
