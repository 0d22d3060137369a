#include "platform/plist/PropertyList.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTimeZone>

#include <plist/plist.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

// Binary input may share one object among many references; libplist expands every
// reference into its own copy, so a small file can ask for an enormous tree.
constexpr quint64 MaximumExpandedObjects = 2 * 1024 * 1024;

// Seconds between 1970-01-01 and 2001-01-01, the epoch of property-list dates.
constexpr qint64 ReferenceDateOffsetMSecs = 978307200000LL;

struct NodeDeleter
{
    void operator()(void *node) const
    {
        if (node)
            plist_free(static_cast<plist_t>(node));
    }
};
using NodePtr = std::unique_ptr<void, NodeDeleter>;

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

QString invalidText(const QString &reason)
{
    return QStringLiteral("The data is not a valid property list (%1).").arg(reason);
}

QString depthText()
{
    return QStringLiteral("The property list is nested deeper than %1 levels.").arg(PropertyList::MaximumDepth);
}

// ---------------------------------------------------------------------------------
// Checks run before libplist sees the input: its parsers recurse without a limit and,
// for binary input, follow shared references without one either.

quint64 readBigEndian(const uchar *p, int size)
{
    quint64 value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | p[i];
    return value;
}

// Answers an empty string when the binary input is safe to hand over, else the reason.
QString checkBinary(const QByteArray &bytes)
{
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    const quint64 length = quint64(bytes.size());
    if (length < 8 + 32 || std::memcmp(data, "bplist00", 8) != 0)
        return invalidText(QStringLiteral("truncated or unknown binary header"));

    const uchar *trailer = data + length - 32;
    const int offsetSize = trailer[6];
    const int refSize = trailer[7];
    const quint64 objectCount = readBigEndian(trailer + 8, 8);
    const quint64 rootObject = readBigEndian(trailer + 16, 8);
    const quint64 tableOffset = readBigEndian(trailer + 24, 8);
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8)
        return invalidText(QStringLiteral("bad trailer"));
    if (objectCount == 0 || rootObject >= objectCount || tableOffset < 8 || tableOffset >= length - 32)
        return invalidText(QStringLiteral("bad trailer"));
    if (objectCount > (length - 32 - tableOffset) / quint64(offsetSize))
        return invalidText(QStringLiteral("truncated offset table"));
    const quint64 dataEnd = tableOffset; // objects lie in [8, tableOffset)

    auto offsetOf = [&](quint64 object) { return readBigEndian(data + tableOffset + object * offsetSize, offsetSize); };

    // Reads the element count that follows a marker; answers false when it runs out.
    auto readCount = [&](quint64 &pos, quint64 &count) {
        const uchar marker = data[pos];
        count = marker & 0x0F;
        ++pos;
        if (count != 0x0F)
            return true;
        if (pos >= dataEnd || (data[pos] & 0xF0) != 0x10)
            return false;
        const int size = 1 << (data[pos] & 0x0F);
        ++pos;
        if (size > 8 || pos + size > dataEnd)
            return false;
        count = readBigEndian(data + pos, size);
        pos += size;
        return true;
    };

    // Per object: 0 not seen, 1 on the current path, 2 done.
    std::vector<quint8> state(objectCount, 0);
    std::vector<quint16> depth(objectCount, 0);
    std::vector<quint64> expanded(objectCount, 0);

    struct Frame
    {
        quint64 object;
        quint64 refs; // position of the first reference
        quint64 refCount;
        quint64 next; // index of the next reference to visit
        quint64 childDepth;
        quint64 childObjects;
    };
    std::vector<Frame> stack;

    // Validates one object; pushes a frame for containers, finishes scalars at once.
    QString failure;
    auto enter = [&](quint64 object) -> bool {
        const quint64 pos0 = offsetOf(object);
        if (pos0 < 8 || pos0 >= dataEnd) {
            failure = invalidText(QStringLiteral("object offset out of range"));
            return false;
        }
        const uchar marker = data[pos0];
        const int kind = marker >> 4;
        quint64 pos = pos0;
        quint64 count = 0;
        quint64 extent = 0;
        bool container = false;
        switch (kind) {
        case 0x0:
            if (marker != 0x00 && marker != 0x08 && marker != 0x09 && marker != 0x0F) {
                failure = invalidText(QStringLiteral("unknown object type"));
                return false;
            }
            extent = 1;
            break;
        case 0x1:
        case 0x2:
            if ((marker & 0x0F) > 4) {
                failure = invalidText(QStringLiteral("bad number size"));
                return false;
            }
            extent = 1 + (quint64(1) << (marker & 0x0F));
            break;
        case 0x3:
            if (marker != 0x33) {
                failure = invalidText(QStringLiteral("bad date"));
                return false;
            }
            extent = 9;
            break;
        case 0x8:
            extent = 1 + (marker & 0x0F) + 1;
            break;
        case 0x4:
        case 0x5:
        case 0x6:
            if (!readCount(pos, count) || count > dataEnd) {
                failure = invalidText(QStringLiteral("truncated object"));
                return false;
            }
            extent = (pos - pos0) + count * (kind == 0x6 ? 2 : 1);
            break;
        case 0xA:
        case 0xC:
        case 0xD:
            if (!readCount(pos, count) || count > dataEnd) {
                failure = invalidText(QStringLiteral("truncated object"));
                return false;
            }
            if (kind == 0xD)
                count *= 2;
            extent = (pos - pos0) + count * refSize;
            container = true;
            break;
        default:
            failure = invalidText(QStringLiteral("unknown object type"));
            return false;
        }
        if (extent > dataEnd - pos0) {
            failure = invalidText(QStringLiteral("truncated object"));
            return false;
        }
        if (!container) {
            state[object] = 2;
            depth[object] = 0;
            expanded[object] = 1;
            return true;
        }
        state[object] = 1;
        stack.push_back(Frame { object, pos, count, 0, 0, 1 });
        if (stack.size() > size_t(PropertyList::MaximumDepth)) {
            failure = depthText();
            return false;
        }
        return true;
    };

    if (!enter(rootObject))
        return failure;
    while (!stack.empty()) {
        Frame &frame = stack.back();
        if (frame.next == frame.refCount) {
            const quint64 object = frame.object;
            state[object] = 2;
            depth[object] = quint16(frame.childDepth + 1);
            expanded[object] = frame.childObjects;
            stack.pop_back();
            if (!stack.empty()) {
                Frame &parent = stack.back();
                parent.childDepth = std::max<quint64>(parent.childDepth, depth[object]);
                parent.childObjects += expanded[object];
                if (parent.childObjects > MaximumExpandedObjects)
                    return invalidText(QStringLiteral("too many objects"));
            }
            continue;
        }
        const quint64 child = readBigEndian(data + frame.refs + frame.next * refSize, refSize);
        ++frame.next;
        if (child >= objectCount)
            return invalidText(QStringLiteral("object reference out of range"));
        if (state[child] == 1)
            return invalidText(QStringLiteral("object refers to itself"));
        if (state[child] == 2) {
            frame.childDepth = std::max<quint64>(frame.childDepth, depth[child]);
            frame.childObjects += expanded[child];
            if (frame.childObjects > MaximumExpandedObjects)
                return invalidText(QStringLiteral("too many objects"));
            continue;
        }
        const size_t before = stack.size();
        if (!enter(child))
            return failure;
        if (stack.size() == before) { // a scalar, done at once
            Frame &same = stack.back();
            same.childObjects += 1;
            if (same.childObjects > MaximumExpandedObjects)
                return invalidText(QStringLiteral("too many objects"));
        }
    }
    return {};
}

// Tracks element nesting of XML input (comments, CDATA, processing instructions and
// declarations are skipped). Stricter than libplist only where the input is not
// well-formed anyway.
QString checkXml(const QByteArray &bytes)
{
    const char *p = bytes.constData();
    const char *end = p + bytes.size();
    std::vector<QByteArray> open;
    int containers = 0;
    // Other elements (plist, key, leaves) add a few levels around the containers.
    const size_t elementLimit = size_t(PropertyList::MaximumDepth) + 8;
    auto isContainer = [](const QByteArray &name) { return name == "array" || name == "dict"; };

    auto skipPast = [&](const char *from, const char *terminator) -> const char * {
        const size_t n = std::strlen(terminator);
        for (const char *q = from; q + n <= end; ++q) {
            if (std::memcmp(q, terminator, n) == 0)
                return q + n;
        }
        return nullptr;
    };
    auto startsWith = [&](const char *at, const char *prefix) {
        const size_t n = std::strlen(prefix);
        return size_t(end - at) >= n && std::memcmp(at, prefix, n) == 0;
    };

    while (p < end) {
        p = static_cast<const char *>(std::memchr(p, '<', size_t(end - p)));
        if (!p)
            break;
        if (startsWith(p, "<!--")) {
            p = skipPast(p + 4, "-->");
        } else if (startsWith(p, "<![CDATA[")) {
            p = skipPast(p + 9, "]]>");
        } else if (startsWith(p, "<?")) {
            p = skipPast(p + 2, "?>");
        } else if (startsWith(p, "<!")) {
            const char *bracket = nullptr;
            const char *close = nullptr;
            for (const char *q = p + 2; q < end; ++q) {
                if (*q == '[' && !bracket)
                    bracket = q;
                if (*q == '>') {
                    close = q;
                    break;
                }
            }
            p = (bracket && close && bracket < close) ? skipPast(bracket, "]>") : (close ? close + 1 : nullptr);
        } else {
            const bool closing = p + 1 < end && p[1] == '/';
            const char *nameStart = p + (closing ? 2 : 1);
            const char *q = nameStart;
            while (q < end && *q != '>' && *q != '/' && *q != ' ' && *q != '\t' && *q != '\n' && *q != '\r')
                ++q;
            const QByteArray name(nameStart, int(q - nameStart));
            const char *close = static_cast<const char *>(std::memchr(q, '>', size_t(end - q)));
            if (!close)
                return invalidText(QStringLiteral("unterminated tag"));
            if (closing) {
                if (open.empty() || open.back() != name)
                    return invalidText(QStringLiteral("mismatched closing tag"));
                if (isContainer(name))
                    --containers;
                open.pop_back();
            } else if (close[-1] != '/') {
                open.push_back(name);
                if (isContainer(name))
                    ++containers;
                if (containers > PropertyList::MaximumDepth || open.size() > elementLimit)
                    return depthText();
            }
            p = close + 1;
        }
        if (!p)
            return invalidText(QStringLiteral("unterminated markup"));
    }
    return {};
}

// ---------------------------------------------------------------------------------
// Dates travel through libplist as doubles, but its accessors hand them out as whole
// seconds that must fit 32 bits plus unsigned microseconds (losing the sign between
// -1 and 0). Serializing the lone node gives the exact double back.

std::optional<double> exactDateSeconds(plist_t node)
{
    char *bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(node, &bytes, &length);
    std::optional<double> result;
    // header (8) + marker + 8 bytes, offset table, trailer (32)
    if (bytes && length >= 8 + 9 && static_cast<uchar>(bytes[8]) == 0x33) {
        const quint64 raw = readBigEndian(reinterpret_cast<const uchar *>(bytes + 9), 8);
        double value;
        std::memcpy(&value, &raw, sizeof value);
        result = value;
    }
    if (bytes)
        plist_to_bin_free(bytes);
    return result;
}

// ---------------------------------------------------------------------------------
// libplist nodes to values. Depth is already bounded by the checks above.

// Property lists repeat short texts many times over (shortcuts, the keys of records
// kept in arrays or dictionaries): sharing one QString per text saves a conversion and
// an allocation for each repetition. A direct-mapped table: a miss only overwrites.
class TextCache
{
public:
    QString text(const char *utf8, qsizetype length)
    {
        if (length > MaximumLength)
            return QString::fromUtf8(utf8, length);
        quint32 hash = 2166136261u;
        for (qsizetype i = 0; i < length; ++i)
            hash = (hash ^ uchar(utf8[i])) * 16777619u;
        Slot &slot = m_slots[(hash ^ (hash >> 16)) % SlotCount];
        if (slot.used && slot.length == length && std::memcmp(slot.bytes, utf8, size_t(length)) == 0)
            return slot.text;
        slot.used = true;
        slot.length = length;
        std::memcpy(slot.bytes, utf8, size_t(length));
        slot.text = QString::fromUtf8(utf8, length);
        return slot.text;
    }

private:
    static constexpr qsizetype MaximumLength = 32;
    static constexpr size_t SlotCount = 509;
    struct Slot
    {
        bool used = false;
        qsizetype length = 0;
        char bytes[MaximumLength];
        QString text;
    };
    std::vector<Slot> m_slots = std::vector<Slot>(SlotCount);
};

bool fromNode(plist_t node, PropertyList &out, QString &failure, TextCache &texts)
{
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        out = PropertyList::boolean(value != 0);
        return true;
    }
    case PLIST_UINT: {
        // libplist keeps every integer as unsigned 64 bits; the bits are the signed value.
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        out = PropertyList::integer(static_cast<qint64>(value));
        return true;
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        out = PropertyList::real(value);
        return true;
    }
    case PLIST_STRING: {
        uint64_t length = 0;
        const char *text = plist_get_string_ptr(node, &length);
        out = PropertyList(text ? texts.text(text, qsizetype(length)) : QString());
        return true;
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const char *bytes = plist_get_data_ptr(node, &length);
        out = PropertyList::data(bytes ? QByteArray(bytes, qsizetype(length)) : QByteArray());
        return true;
    }
    case PLIST_DATE: {
        int32_t wholeSeconds = 0;
        int32_t microseconds = 0;
        plist_get_date_val(node, &wholeSeconds, &microseconds);
        std::optional<double> seconds;
        if (wholeSeconds > 0 && wholeSeconds < std::numeric_limits<int32_t>::max())
            seconds = wholeSeconds + microseconds / 1e6;
        else if (wholeSeconds < 0 && wholeSeconds > std::numeric_limits<int32_t>::min())
            seconds = wholeSeconds - microseconds / 1e6;
        else if (wholeSeconds == 0 && microseconds == 0)
            seconds = 0.0;
        else // sign unknown, or beyond 32 bits
            seconds = exactDateSeconds(node);
        // QDateTime spans far more, but a sane document stays within a few millennia.
        if (!seconds || !std::isfinite(*seconds) || std::fabs(*seconds) > 1e13) {
            failure = invalidText(QStringLiteral("date out of range"));
            return false;
        }
        const qint64 msecs = qint64(std::llround(*seconds * 1000.0)) + ReferenceDateOffsetMSecs;
        out = PropertyList::date(QDateTime::fromMSecsSinceEpoch(msecs, QTimeZone::utc()));
        return true;
    }
    case PLIST_UID: {
        // Keyed archives' references, shown the way the XML form spells them.
        uint64_t value = 0;
        plist_get_uid_val(node, &value);
        PropertyList::Dictionary uid;
        uid.insert(QStringLiteral("CF$UID"), PropertyList::integer(static_cast<qint64>(value)));
        out = PropertyList(uid);
        return true;
    }
    case PLIST_ARRAY: {
        PropertyList::Array array;
        array.reserve(plist_array_get_size(node));
        plist_array_iter iter = nullptr;
        plist_array_new_iter(node, &iter);
        bool ok = true;
        while (iter) {
            plist_t item = nullptr;
            plist_array_next_item(node, iter, &item);
            if (!item)
                break;
            PropertyList element;
            if (!fromNode(item, element, failure, texts)) {
                ok = false;
                break;
            }
            array.append(std::move(element));
        }
        std::free(iter);
        if (!ok)
            return false;
        out = PropertyList(array);
        return true;
    }
    case PLIST_DICT: {
        PropertyList::Dictionary dictionary;
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(node, &iter);
        bool ok = true;
        while (iter) {
            char *key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, iter, &key, &value);
            if (!value) {
                std::free(key);
                break;
            }
            PropertyList element;
            if (!fromNode(value, element, failure, texts)) {
                std::free(key);
                ok = false;
                break;
            }
            // Keys usually arrive in order (every writer of this program sorts them): a
            // hint at the end makes each insertion constant time, and is merely ignored
            // otherwise.
            dictionary.insert(
                dictionary.cend(), key ? texts.text(key, qsizetype(std::strlen(key))) : QString(), element);
            std::free(key);
        }
        std::free(iter);
        if (!ok)
            return false;
        out = PropertyList(dictionary);
        return true;
    }
    default:
        failure = invalidText(QStringLiteral("unsupported object type"));
        return false;
    }
}

// ---------------------------------------------------------------------------------
// The binary form is written directly. Through libplist 2.2 every dictionary entry is
// looked up linearly before it is added (quadratic in the entry count) and every node
// is hashed again when the tree is written; here one pass numbers the objects and a
// second writes them, with no intermediate tree and no UTF-8 round trip.

class BinaryWriter
{
public:
    // XML holds whole seconds: dates are floored (libplist would cut toward zero,
    // moving dates before 2001 forward).
    explicit BinaryWriter(bool wholeSeconds = false)
        : m_wholeSeconds(wholeSeconds)
    { }

    // Empty when something cannot be written (null inside, text with NUL, too deep).
    QByteArray write(const PropertyList &root)
    {
        if (collect(root, 0) < 0)
            return {};
        const quint64 objectCount = m_objects.size();
        m_refSize = byteCount(objectCount - 1);

        m_out.reserve(size_t(8 + m_objects.size() * 12 + m_refs.size() * m_refSize + 64));
        m_out.append("bplist00", 8);
        std::vector<quint64> offsets;
        offsets.reserve(m_objects.size());
        for (const Object &object : m_objects) {
            offsets.push_back(quint64(m_out.size()));
            writeObject(object);
        }
        const quint64 tableOffset = quint64(m_out.size());
        const int offsetSize = byteCount(offsets.empty() ? 0 : offsets.back());
        for (quint64 offset : offsets)
            appendBigEndian(offset, offsetSize);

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
        const PropertyList *value;
        QString text;
        size_t firstRef;
    };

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
            const qint64 index = add(Object { &value, QString(), first });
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
            const qint64 index = add(Object { &value, QString(), first });
            const size_t count = size_t(dictionary.size());
            // Room for the keys and about as many texts among the values, grown
            // geometrically so that many small dictionaries do not rehash each time.
            const qsizetype wanted = m_strings.size() + qsizetype(2 * count);
            if (wanted > m_strings.capacity())
                m_strings.reserve(std::max(wanted, 2 * m_strings.capacity()));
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
        case PropertyList::Type::Date:
            return unique(m_dates, quint64(value.asDate()->toMSecsSinceEpoch()), value);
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

    void appendBigEndian(quint64 value, int size)
    {
        char bytes[8];
        for (int i = 0; i < size; ++i)
            bytes[i] = char(value >> (8 * (size - 1 - i)));
        m_out.append(bytes, size_t(size));
    }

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
            const double seconds = double(value.asDate()->toMSecsSinceEpoch() - ReferenceDateOffsetMSecs) / 1000.0;
            appendDouble(0x33, m_wholeSeconds ? std::floor(seconds) : seconds);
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
            appendRefs(object.firstRef, 2 * count);
            break;
        }
        case PropertyList::Type::String:
        case PropertyList::Type::Null:
            break; // numbered as text, or refused while numbering
        }
    }

    std::vector<Object> m_objects;
    std::vector<quint64> m_refs;
    QHash<QString, quint64> m_strings;
    QHash<quint64, quint64> m_integers;
    QHash<quint64, quint64> m_reals; // by bit pattern: 0.0 and -0.0 stay apart
    QHash<quint64, quint64> m_dates; // by milliseconds, the precision of a date here
    QHash<QByteArray, quint64> m_data;
    qint64 m_booleans[2] = { -1, -1 };
    bool m_wholeSeconds = false;
    std::string m_out; // appends inline, unlike QByteArray
    int m_refSize = 1;
};

} // namespace

PropertyList::PropertyList(const QString &string)
    : m_value(string)
{ }

PropertyList::PropertyList(const Array &array)
    : m_value(array)
{ }

PropertyList::PropertyList(const Dictionary &dictionary)
    : m_value(dictionary)
{ }

PropertyList PropertyList::integer(qint64 value)
{
    PropertyList result;
    result.m_value = value;
    return result;
}

PropertyList PropertyList::real(double value)
{
    PropertyList result;
    result.m_value = value;
    return result;
}

PropertyList PropertyList::boolean(bool value)
{
    PropertyList result;
    result.m_value = value;
    return result;
}

PropertyList PropertyList::date(const QDateTime &value)
{
    PropertyList result;
    if (value.isValid())
        result.m_value = value.toUTC();
    return result;
}

PropertyList PropertyList::data(const QByteArray &value)
{
    PropertyList result;
    result.m_value = value;
    return result;
}

PropertyList::Type PropertyList::type() const
{
    switch (m_value.index()) {
    case 1:
        return Type::String;
    case 2:
        return Type::Integer;
    case 3:
        return Type::Real;
    case 4:
        return Type::Boolean;
    case 5:
        return Type::Date;
    case 6:
        return Type::Data;
    case 7:
        return Type::Array;
    case 8:
        return Type::Dictionary;
    default:
        return Type::Null;
    }
}

std::optional<QString> PropertyList::asString() const
{
    if (const auto *v = std::get_if<QString>(&m_value))
        return *v;
    return std::nullopt;
}

std::optional<qint64> PropertyList::asInteger() const
{
    if (const auto *v = std::get_if<qint64>(&m_value))
        return *v;
    return std::nullopt;
}

std::optional<double> PropertyList::asReal() const
{
    if (const auto *v = std::get_if<double>(&m_value))
        return *v;
    return std::nullopt;
}

std::optional<double> PropertyList::asNumber() const
{
    if (const auto *v = std::get_if<qint64>(&m_value))
        return double(*v);
    return asReal();
}

std::optional<bool> PropertyList::asBoolean() const
{
    if (const auto *v = std::get_if<bool>(&m_value))
        return *v;
    return std::nullopt;
}

std::optional<QDateTime> PropertyList::asDate() const
{
    if (const auto *v = std::get_if<QDateTime>(&m_value))
        return *v;
    return std::nullopt;
}

std::optional<QByteArray> PropertyList::asData() const
{
    if (const auto *v = std::get_if<QByteArray>(&m_value))
        return *v;
    return std::nullopt;
}

const PropertyList::Array *PropertyList::asArray() const
{
    return std::get_if<Array>(&m_value);
}

const PropertyList::Dictionary *PropertyList::asDictionary() const
{
    return std::get_if<Dictionary>(&m_value);
}

PropertyList PropertyList::value(const QString &key) const
{
    if (const Dictionary *d = asDictionary())
        return d->value(key);
    return {};
}

bool PropertyList::contains(const QString &key) const
{
    const Dictionary *d = asDictionary();
    return d && d->contains(key);
}

PropertyList PropertyList::at(qsizetype index) const
{
    const Array *a = asArray();
    if (!a || index < 0 || index >= a->size())
        return {};
    return a->at(index);
}

qsizetype PropertyList::count() const
{
    if (const Array *a = asArray())
        return a->size();
    if (const Dictionary *d = asDictionary())
        return d->size();
    return 0;
}

void PropertyList::insert(const QString &key, const PropertyList &value)
{
    if (isNull())
        m_value = Dictionary();
    if (auto *d = std::get_if<Dictionary>(&m_value))
        d->insert(key, value);
}

void PropertyList::remove(const QString &key)
{
    if (auto *d = std::get_if<Dictionary>(&m_value))
        d->remove(key);
}

void PropertyList::append(const PropertyList &value)
{
    if (isNull())
        m_value = Array();
    if (auto *a = std::get_if<Array>(&m_value))
        a->append(value);
}

QVariant PropertyList::toVariant() const
{
    switch (type()) {
    case Type::Null:
        return {};
    case Type::String:
        return *asString();
    case Type::Integer:
        return QVariant::fromValue<qint64>(*asInteger());
    case Type::Real:
        return *asReal();
    case Type::Boolean:
        return *asBoolean();
    case Type::Date:
        return *asDate();
    case Type::Data:
        return *asData();
    case Type::Array: {
        QVariantList list;
        for (const PropertyList &element : *asArray())
            list.append(element.toVariant());
        return list;
    }
    case Type::Dictionary: {
        QVariantMap map;
        const Dictionary &d = *asDictionary();
        for (auto it = d.cbegin(); it != d.cend(); ++it)
            map.insert(it.key(), it.value().toVariant());
        return map;
    }
    }
    return {};
}

PropertyList PropertyList::fromVariant(const QVariant &variant)
{
    switch (variant.typeId()) {
    case QMetaType::QString:
        return PropertyList(variant.toString());
    case QMetaType::Bool:
        return boolean(variant.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return integer(variant.toLongLong());
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong value = variant.toULongLong();
        if (value > qulonglong(std::numeric_limits<qint64>::max()))
            return {};
        return integer(qint64(value));
    }
    case QMetaType::Double:
    case QMetaType::Float:
        return real(variant.toDouble());
    case QMetaType::QDateTime:
        return date(variant.toDateTime());
    case QMetaType::QByteArray:
        return data(variant.toByteArray());
    case QMetaType::QStringList: {
        Array array;
        for (const QString &s : variant.toStringList())
            array.append(PropertyList(s));
        return PropertyList(array);
    }
    case QMetaType::QVariantList: {
        Array array;
        for (const QVariant &element : variant.toList())
            array.append(fromVariant(element));
        return PropertyList(array);
    }
    case QMetaType::QVariantMap: {
        Dictionary dictionary;
        const QVariantMap map = variant.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            dictionary.insert(it.key(), fromVariant(it.value()));
        return PropertyList(dictionary);
    }
    case QMetaType::QVariantHash: {
        Dictionary dictionary;
        const QVariantHash hash = variant.toHash();
        for (auto it = hash.cbegin(); it != hash.cend(); ++it)
            dictionary.insert(it.key(), fromVariant(it.value()));
        return PropertyList(dictionary);
    }
    default:
        return {};
    }
}

PropertyList PropertyList::parse(const QByteArray &bytes, QString *error, Format *format)
{
    if (bytes.isEmpty()) {
        setError(error, QStringLiteral("The property list is empty."));
        return {};
    }
    if (bytes.size() > MaximumInputSize) {
        setError(error, QStringLiteral("The property list is larger than %1 bytes.").arg(MaximumInputSize));
        return {};
    }
    const bool binary = bytes.startsWith("bplist");
    const QString problem = binary ? checkBinary(bytes) : checkXml(bytes);
    if (!problem.isEmpty()) {
        setError(error, problem);
        return {};
    }

    plist_t raw = nullptr;
    if (binary)
        plist_from_bin(bytes.constData(), uint32_t(bytes.size()), &raw);
    else
        plist_from_xml(bytes.constData(), uint32_t(bytes.size()), &raw);
    NodePtr root(raw);
    if (!root) {
        setError(error,
            binary ? invalidText(QStringLiteral("unreadable binary content"))
                   : invalidText(QStringLiteral("not a well-formed XML property list")));
        return {};
    }

    PropertyList result;
    QString failure;
    TextCache texts;
    if (!fromNode(root.get(), result, failure, texts)) {
        setError(error, failure);
        return {};
    }
    if (format)
        *format = binary ? Format::Binary : Format::Xml;
    return result;
}

PropertyList PropertyList::readFile(const QString &path, QString *error, Format *format)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        setError(error, QStringLiteral("The file “%1” could not be opened: %2").arg(path, file.errorString()));
        return {};
    }
    // Refuse before reading, so a huge file costs nothing.
    if (file.size() > MaximumInputSize) {
        setError(error, QStringLiteral("The property list is larger than %1 bytes.").arg(MaximumInputSize));
        return {};
    }
    const QByteArray bytes = file.read(MaximumInputSize + 1);
    return parse(bytes, error, format);
}

QByteArray PropertyList::serialize(Format format) const
{
    if (format == Format::Binary)
        return BinaryWriter().write(*this);
    // libplist's XML writer needs its own tree, and its dictionaries grow in quadratic
    // time node by node; its binary reader builds the same tree in linear time.
    const QByteArray binary = BinaryWriter(true).write(*this);
    if (binary.isEmpty() || binary.size() > std::numeric_limits<uint32_t>::max())
        return {};
    plist_t raw = nullptr;
    plist_from_bin(binary.constData(), uint32_t(binary.size()), &raw);
    NodePtr root(raw);
    if (!root)
        return {};
    char *bytes = nullptr;
    uint32_t length = 0;
    plist_to_xml(root.get(), &bytes, &length);
    if (!bytes)
        return {};
    QByteArray result(bytes, qsizetype(length));
    plist_to_xml_free(bytes);
    return result;
}

bool PropertyList::operator==(const PropertyList &other) const
{
    // Reals compare by value, except that NaN equals NaN so that equality stays an
    // equivalence (a value read twice compares equal to itself).
    const double *a = std::get_if<double>(&m_value);
    const double *b = std::get_if<double>(&other.m_value);
    if (a && b)
        return *a == *b || (std::isnan(*a) && std::isnan(*b));
    return m_value == other.m_value;
}
