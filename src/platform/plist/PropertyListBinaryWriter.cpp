#include "platform/plist/PropertyListBinaryWriter.h"

#include "platform/plist/PropertyListFormat.h"

#include <QHash>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

using PropertyListFormat::FirstXmlDateMSecs;
using PropertyListFormat::LastXmlDateMSecs;
using PropertyListFormat::ReferenceDateOffsetMSecs;

namespace {

class BinaryWriter
{
public:
    explicit BinaryWriter(bool forXml = false)
        : m_forXml(forXml)
    { }

    // Empty when something cannot be written (null inside, text with NUL, too deep).
    QByteArray write(const PropertyList &root)
    {
        if (collect(root, 0) < 0)
            return {};
        const quint64 objectCount = m_objects.size();
        m_refSize = byteCount(objectCount - 1);

        // Every object's size is known before a byte is written: the output is allocated
        // once, at its final size, and filled in place.
        std::vector<quint64> offsets(m_objects.size());
        quint64 at = 8;
        for (size_t i = 0; i < m_objects.size(); ++i) {
            offsets[i] = at;
            at += sizeOf(m_objects[i]);
        }
        const quint64 tableOffset = at;
        const int offsetSize = byteCount(offsets.empty() ? 0 : offsets.back());
        const quint64 total = tableOffset + objectCount * quint64(offsetSize) + 32;

        QByteArray out(qsizetype(total), Qt::Uninitialized);
        char *p = out.data();
        std::memcpy(p, "bplist00", 8);
        p += 8;
        for (const Object &object : m_objects)
            p = writeObject(object, p);
        Q_ASSERT(p == out.constData() + tableOffset);
        for (quint64 offset : offsets)
            p = putBigEndian(p, offset, offsetSize);

        char *trailer = p; // the root is object 0
        std::memset(trailer, 0, 32);
        trailer[6] = char(offsetSize);
        trailer[7] = char(m_refSize);
        for (int i = 0; i < 8; ++i) {
            trailer[8 + i] = char(objectCount >> (56 - 8 * i));
            trailer[24 + i] = char(tableOffset >> (56 - 8 * i));
        }
        return out;
    }

private:
    // A value, or (value null) a text: dictionary keys are no values of their own. Texts
    // are not copied: they live in the root, or in m_repaired, for as long as the writer.
    struct Object
    {
        const PropertyList *value;
        const QString *text;
        size_t firstRef;
        bool wide; // a text beyond ASCII, written as UTF-16
    };

    // The texts numbered so far, by content: open addressing over a power-of-two table.
    struct TextSlot
    {
        quint64 hash;
        const QString *text; // as given, before any repair
        quint64 index; // the object's index + 1; 0 marks a free slot
    };

    // Only widths that are powers of two, since markers store the exponent: 255 gives 1, 256 gives
    // 2, 65536 gives 4.
    static int byteCount(quint64 value)
    {
        return value <= 0xFF ? 1 : value <= 0xFFFF ? 2 : value <= 0xFFFFFFFFULL ? 4 : 8;
    }

    static quint64 markerSize(quint64 count) { return count < 15 ? 1 : 2 + quint64(byteCount(count)); }

    quint64 sizeOf(const Object &object) const
    {
        if (!object.value) {
            const quint64 n = quint64(object.text->size());
            return markerSize(n) + (object.wide ? 2 * n : n);
        }
        const PropertyList &value = *object.value;
        switch (value.type()) {
        case PropertyList::Type::Integer: {
            const qint64 number = *value.asInteger();
            return 1 + quint64(number < 0 ? 8 : byteCount(quint64(number)));
        }
        case PropertyList::Type::Real:
        case PropertyList::Type::Date:
            return 9;
        case PropertyList::Type::Boolean:
            return 1;
        case PropertyList::Type::Data: {
            const quint64 n = quint64(value.asData()->size());
            return markerSize(n) + n;
        }
        case PropertyList::Type::Array: {
            const quint64 n = quint64(value.asArray()->size());
            return markerSize(n) + n * quint64(m_refSize);
        }
        case PropertyList::Type::Dictionary: {
            const quint64 n = quint64(value.asDictionary()->size());
            return markerSize(n) + 2 * n * quint64(m_refSize);
        }
        case PropertyList::Type::String:
        case PropertyList::Type::Null:
            break;
        }
        return 0;
    }

    // Numbers the object and everything below it; the index, or -1 when it cannot be
    // written.
    qint64 collect(const PropertyList &value, int depth)
    {
        switch (value.type()) {
        case PropertyList::Type::Null:
            return -1;
        case PropertyList::Type::String:
            return collectString(*value.stringValue());
        case PropertyList::Type::Array: {
            if (depth >= PropertyList::MaximumDepth)
                return -1;
            const PropertyList::Array &array = *value.asArray();
            // The references are reserved before the children are numbered, so that each
            // container's stay contiguous.
            const size_t first = m_refs.size();
            const qint64 index = add(Object { &value, nullptr, first, false });
            m_refs.resize(first + size_t(array.size()));
            for (qsizetype i = 0; i < array.size(); ++i) {
                const qint64 child = collect(array.at(i), depth + 1);
                if (child < 0)
                    return -1;
                m_refs[first + size_t(i)] = quint64(child);
            }
            return index;
        }
        case PropertyList::Type::Dictionary: {
            if (depth >= PropertyList::MaximumDepth)
                return -1;
            const PropertyList::Dictionary &dictionary = *value.asDictionary();
            const size_t first = m_refs.size();
            const qint64 index = add(Object { &value, nullptr, first, false });
            const size_t count = size_t(dictionary.size());
            // Room for the keys, which differ from each other; the values' texts mostly
            // repeat (key equivalents), and the table grows when they do not.
            reserveTexts(m_textCount + count);
            m_objects.reserve(m_objects.size() + 2 * count);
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
                slot = add(Object { &value, nullptr, 0, false });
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
        const qint64 index = add(Object { &value, nullptr, 0, false });
        known.insert(key, quint64(index));
        return index;
    }

    // Four code units at a time, each step a multiply; texts here are short, and the
    // table compares the whole text on a match of the hash anyway.
    static quint64 hashOf(const char16_t *p, size_t n)
    {
        constexpr quint64 Multiplier = 0x9E3779B97F4A7C15ULL;
        quint64 h = quint64(n) * Multiplier;
        size_t i = 0;
        for (; i + 4 <= n; i += 4) {
            quint64 chunk;
            std::memcpy(&chunk, p + i, sizeof chunk);
            h = (h ^ chunk) * Multiplier;
            h ^= h >> 29;
        }
        for (; i < n; ++i)
            h = (h ^ p[i]) * Multiplier;
        h ^= h >> 32;
        return h;
    }

    void reserveTexts(size_t texts)
    {
        // At most half full, so that probes stay short.
        if (2 * texts <= m_table.size())
            return;
        size_t size = std::max<size_t>(64, m_table.size());
        while (size < 2 * texts)
            size *= 2;
        std::vector<TextSlot> old = std::exchange(m_table, std::vector<TextSlot>(size, TextSlot { 0, nullptr, 0 }));
        const size_t mask = size - 1;
        for (const TextSlot &slot : old) {
            if (slot.index == 0)
                continue;
            size_t i = size_t(slot.hash) & mask;
            while (m_table[i].index != 0)
                i = (i + 1) & mask;
            m_table[i] = slot;
        }
    }

    qint64 collectString(const QString &text)
    {
        const char16_t *p = reinterpret_cast<const char16_t *>(text.constData());
        const size_t n = size_t(text.size());
        reserveTexts(m_textCount + 1);
        const quint64 hash = hashOf(p, n);
        const size_t mask = m_table.size() - 1;
        size_t slot = size_t(hash) & mask;
        for (; m_table[slot].index != 0; slot = (slot + 1) & mask) {
            const TextSlot &known = m_table[slot];
            if (known.hash == hash && size_t(known.text->size()) == n
                && std::memcmp(known.text->constData(), p, n * sizeof(char16_t)) == 0)
                return qint64(known.index - 1);
        }
        const QString *written = &text;
        // One pass without branches for the common text, which holds neither a NUL nor a
        // surrogate; the checks below run only for the rest.
        char16_t all = 0;
        bool unusual = false;
        for (size_t i = 0; i < n; ++i) {
            all |= p[i];
            unusual |= (p[i] == 0) | ((p[i] & 0xF800) == 0xD800);
        }
        for (size_t i = 0; unusual && i < n; ++i) {
            // A NUL would cut the text short in readers that hand out C strings.
            if (p[i] == 0)
                return -1;
            if (!QChar::isSurrogate(p[i]))
                continue;
            if (QChar::isHighSurrogate(p[i]) && i + 1 < n && QChar::isLowSurrogate(p[i + 1]))
                ++i;
            else if (written == &text) // unpaired: replaced, as any UTF-8 conversion of the text would
                written = &m_repaired.emplace_back(QString::fromUtf8(text.toUtf8()));
        }
        if (written != &text) {
            all = 0;
            for (QChar c : *written)
                all |= c.unicode();
        }
        const qint64 index = add(Object { nullptr, written, 0, all >= 0x80 });
        m_table[slot] = TextSlot { hash, &text, quint64(index) + 1 };
        ++m_textCount;
        return index;
    }

    qint64 add(Object &&object)
    {
        m_objects.push_back(object);
        return qint64(m_objects.size() - 1);
    }

    static char *putBigEndian(char *p, quint64 value, int size)
    {
        for (int i = 0; i < size; ++i)
            p[i] = char(value >> (8 * (size - 1 - i)));
        return p + size;
    }

    static char *putMarker(char *p, uchar kind, quint64 count)
    {
        if (count < 15) {
            *p++ = char(kind | count);
            return p;
        }
        *p++ = char(kind | 0x0F);
        const int size = byteCount(count);
        *p++ = char(0x10 | (size == 1 ? 0 : size == 2 ? 1 : size == 4 ? 2 : 3));
        return putBigEndian(p, count, size);
    }

    static char *putDouble(char *p, uchar marker, double value)
    {
        *p++ = char(marker);
        return putBigEndian(p, bitsOf(value), 8);
    }

    char *putRefs(char *p, size_t first, size_t count) const
    {
        const quint64 *refs = m_refs.data() + first;
        switch (m_refSize) {
        case 1:
            for (size_t i = 0; i < count; ++i)
                *p++ = char(refs[i]);
            return p;
        case 2:
            for (size_t i = 0; i < count; ++i, p += 2) {
                p[0] = char(refs[i] >> 8);
                p[1] = char(refs[i]);
            }
            return p;
        default:
            for (size_t i = 0; i < count; ++i)
                p = putBigEndian(p, refs[i], m_refSize);
            return p;
        }
    }

    static char *putString(char *p, const QString &text, bool wide)
    {
        const char16_t *c = reinterpret_cast<const char16_t *>(text.constData());
        const size_t n = size_t(text.size());
        if (!wide) {
            p = putMarker(p, 0x50, n);
            for (size_t i = 0; i < n; ++i)
                p[i] = char(c[i]);
            return p + n;
        }
        p = putMarker(p, 0x60, n);
        for (size_t i = 0; i < n; ++i) {
            p[2 * i] = char(c[i] >> 8);
            p[2 * i + 1] = char(c[i] & 0xFF);
        }
        return p + 2 * n;
    }

    char *writeObject(const Object &object, char *p) const
    {
        if (!object.value)
            return putString(p, *object.text, object.wide);
        const PropertyList &value = *object.value;
        switch (value.type()) {
        case PropertyList::Type::Integer: {
            // Negative numbers take all eight bytes, two's complement.
            const qint64 number = *value.asInteger();
            const int size = number < 0 ? 8 : byteCount(quint64(number));
            *p++ = char(0x10 | (size == 1 ? 0 : size == 2 ? 1 : size == 4 ? 2 : 3));
            return putBigEndian(p, quint64(number), size);
        }
        case PropertyList::Type::Real:
            return putDouble(p, 0x23, *value.asReal());
        case PropertyList::Type::Boolean:
            *p++ = char(*value.asBoolean() ? 0x09 : 0x08);
            return p;
        case PropertyList::Type::Date: {
            const double seconds = double(value.asDate()->toMSecsSinceEpoch() - ReferenceDateOffsetMSecs) / 1000.0;
            return putDouble(p, 0x33, m_forXml ? std::floor(seconds) : seconds);
        }
        case PropertyList::Type::Data: {
            const QByteArray bytes = *value.asData();
            p = putMarker(p, 0x40, quint64(bytes.size()));
            if (!bytes.isEmpty())
                std::memcpy(p, bytes.constData(), size_t(bytes.size()));
            return p + bytes.size();
        }
        case PropertyList::Type::Array: {
            const quint64 count = quint64(value.asArray()->size());
            return putRefs(putMarker(p, 0xA0, count), object.firstRef, count);
        }
        case PropertyList::Type::Dictionary: {
            const quint64 count = quint64(value.asDictionary()->size());
            return putRefs(putMarker(p, 0xD0, count), object.firstRef, 2 * count);
        }
        case PropertyList::Type::String:
        case PropertyList::Type::Null:
            break; // numbered as text, or refused while numbering
        }
        return p;
    }

    std::vector<Object> m_objects;
    std::vector<quint64> m_refs;
    std::vector<TextSlot> m_table;
    size_t m_textCount = 0;
    std::deque<QString> m_repaired;
    QHash<quint64, quint64> m_integers;
    QHash<quint64, quint64> m_reals; // by bit pattern: 0.0 and -0.0 stay apart
    QHash<quint64, quint64> m_dates; // by milliseconds, the precision of a date here
    QHash<QByteArray, quint64> m_data;
    qint64 m_booleans[2] = { -1, -1 };
    bool m_forXml = false;
    int m_refSize = 1;
};

} // namespace

namespace PropertyListBinaryWriter {

QByteArray write(const PropertyList &root, bool forXml)
{
    return BinaryWriter(forXml).write(root);
}

} // namespace PropertyListBinaryWriter
