#include "platform/plist/PropertyListConversion.h"

#include "platform/plist/PropertyListFormat.h"

#include <QDateTime>
#include <QTimeZone>

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

using PropertyListFormat::invalidText;
using PropertyListFormat::readBigEndian;
using PropertyListFormat::ReferenceDateOffsetMSecs;

namespace {

struct NodeDeleter
{
    void operator()(void *node) const
    {
        if (node)
            plist_free(static_cast<plist_t>(node));
    }
};
using NodePtr = std::unique_ptr<void, NodeDeleter>;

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


} // namespace

namespace PropertyListConversion {

PropertyList read(const QByteArray &bytes, bool binary, QString *failure)
{
    plist_t raw = nullptr;
    if (binary)
        plist_from_bin(bytes.constData(), uint32_t(bytes.size()), &raw);
    else
        plist_from_xml(bytes.constData(), uint32_t(bytes.size()), &raw);
    NodePtr root(raw);
    if (!root) {
        *failure = binary ? invalidText(QStringLiteral("unreadable binary content"))
                          : invalidText(QStringLiteral("not a well-formed XML property list"));
        return {};
    }
    PropertyList result;
    TextCache texts;
    if (!fromNode(root.get(), result, *failure, texts))
        return {};
    return result;
}

QByteArray xmlFromBinary(const QByteArray &binary)
{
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

} // namespace PropertyListConversion
