#include "platform/plist/PropertyList.h"

#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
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
// -1 and 0). Serializing the lone node gives the exact double back, and parsing a tiny
// binary document builds a node for any double.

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

plist_t newDateNode(double seconds)
{
    uchar document[8 + 9 + 1 + 32] = {};
    std::memcpy(document, "bplist00", 8);
    document[8] = 0x33;
    quint64 raw;
    std::memcpy(&raw, &seconds, sizeof raw);
    for (int i = 0; i < 8; ++i)
        document[9 + i] = uchar(raw >> (56 - 8 * i));
    document[17] = 8; // offset table: the only object starts at 8
    uchar *trailer = document + 18;
    trailer[6] = 1; // offset size
    trailer[7] = 1; // reference size
    trailer[15] = 1; // one object
    trailer[23] = 0; // root is object 0
    trailer[31] = 17; // offset table position
    plist_t node = nullptr;
    plist_from_bin(reinterpret_cast<const char *>(document), sizeof document, &node);
    return node;
}

// ---------------------------------------------------------------------------------
// libplist nodes to values. Depth is already bounded by the checks above.

bool fromNode(plist_t node, PropertyList &out, QString &failure)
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
        out = PropertyList(text ? QString::fromUtf8(text, qsizetype(length)) : QString());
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
            if (!fromNode(item, element, failure)) {
                ok = false;
                break;
            }
            array.append(element);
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
            if (!fromNode(value, element, failure)) {
                std::free(key);
                ok = false;
                break;
            }
            dictionary.insert(key ? QString::fromUtf8(key) : QString(), element);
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

// Values to libplist nodes; null when something cannot be written.
plist_t toNode(const PropertyList &value, PropertyList::Format format, int depth)
{
    auto utf8 = [](const QString &text, QByteArray &out) {
        // libplist takes C strings; a NUL would silently cut the text short.
        if (text.contains(QChar(0)))
            return false;
        out = text.toUtf8();
        return true;
    };
    switch (value.type()) {
    case PropertyList::Type::Null:
        return nullptr;
    case PropertyList::Type::String: {
        QByteArray bytes;
        if (!utf8(*value.asString(), bytes))
            return nullptr;
        return plist_new_string(bytes.constData());
    }
    case PropertyList::Type::Integer:
        return plist_new_uint(static_cast<uint64_t>(*value.asInteger()));
    case PropertyList::Type::Real:
        return plist_new_real(*value.asReal());
    case PropertyList::Type::Boolean:
        return plist_new_bool(*value.asBoolean() ? 1 : 0);
    case PropertyList::Type::Date: {
        const qint64 msecs = value.asDate()->toMSecsSinceEpoch() - ReferenceDateOffsetMSecs;
        // XML holds whole seconds; libplist would cut toward zero, moving dates before
        // 2001 forward.
        const double seconds
            = format == PropertyList::Format::Xml ? std::floor(double(msecs) / 1000.0) : double(msecs) / 1000.0;
        const double whole = std::floor(seconds);
        if (whole > std::numeric_limits<int32_t>::min() && whole < std::numeric_limits<int32_t>::max())
            return plist_new_date(int32_t(whole), int32_t(std::llround((seconds - whole) * 1e6)));
        return newDateNode(seconds);
    }
    case PropertyList::Type::Data: {
        const QByteArray bytes = *value.asData();
        return plist_new_data(bytes.constData(), uint64_t(bytes.size()));
    }
    case PropertyList::Type::Array: {
        if (depth >= PropertyList::MaximumDepth)
            return nullptr;
        NodePtr array(plist_new_array());
        for (const PropertyList &element : *value.asArray()) {
            plist_t child = toNode(element, format, depth + 1);
            if (!child)
                return nullptr;
            plist_array_append_item(array.get(), child);
        }
        return array.release();
    }
    case PropertyList::Type::Dictionary: {
        if (depth >= PropertyList::MaximumDepth)
            return nullptr;
        NodePtr dictionary(plist_new_dict());
        const PropertyList::Dictionary &entries = *value.asDictionary();
        for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
            QByteArray key;
            if (!utf8(it.key(), key))
                return nullptr;
            plist_t child = toNode(it.value(), format, depth + 1);
            if (!child)
                return nullptr;
            plist_dict_set_item(dictionary.get(), key.constData(), child);
        }
        return dictionary.release();
    }
    }
    return nullptr;
}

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
    if (!fromNode(root.get(), result, failure)) {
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
    NodePtr root(toNode(*this, format, 0));
    if (!root)
        return {};
    char *bytes = nullptr;
    uint32_t length = 0;
    if (format == Format::Binary)
        plist_to_bin(root.get(), &bytes, &length);
    else
        plist_to_xml(root.get(), &bytes, &length);
    if (!bytes)
        return {};
    QByteArray result(bytes, qsizetype(length));
    if (format == Format::Binary)
        plist_to_bin_free(bytes);
    else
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
