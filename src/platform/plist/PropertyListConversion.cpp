#include "platform/plist/PropertyListConversion.h"

#include "platform/plist/PropertyListFormat.h"
#include "platform/plist/PropertyListTextBlocks.h"

#include <QDateTime>
#include <QTimeZone>

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <vector>

using PropertyListFormat::invalidText;
using PropertyListFormat::readBigEndian;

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
// libplist nodes to values. The checks bound the depth of the input already; the
// conversion bounds its own recursion all the same, since a tree deeper than the checks
// allow would overflow the stack here.

// Short texts repeat many times over (shortcuts, the keys of records kept in arrays or
// dictionaries): a direct-mapped table shares one QString per repeated text, and a miss
// only overwrites. Other ASCII texts go into shared blocks.
class TextStore
{
public:
    QString text(const char *utf8, qsizetype length)
    {
        if (length == 0)
            return QString::fromUtf8(utf8, 0);
        uchar high = 0;
        Slot *slot = nullptr;
        if (length <= MaximumCachedLength) {
            quint32 hash = 2166136261u;
            for (qsizetype i = 0; i < length; ++i) {
                high |= uchar(utf8[i]);
                hash = (hash ^ uchar(utf8[i])) * 16777619u;
            }
            slot = &m_slots[(hash ^ (hash >> 16)) % SlotCount];
            if (slot->length == length && std::memcmp(slot->bytes, utf8, size_t(length)) == 0)
                return slot->text;
        } else {
            for (qsizetype i = 0; i < length; ++i)
                high |= uchar(utf8[i]);
        }
        QString text = high < 0x80 ? m_blocks.ascii(utf8, length) : QString::fromUtf8(utf8, length);
        if (slot) {
            slot->length = length;
            std::memcpy(slot->bytes, utf8, size_t(length));
            slot->text = text;
        }
        return text;
    }

private:
    static constexpr qsizetype MaximumCachedLength = 16;
    static constexpr size_t SlotCount = 509;
    struct Slot
    {
        qsizetype length = -1;
        char bytes[MaximumCachedLength];
        QString text;
    };

    std::vector<Slot> m_slots = std::vector<Slot>(SlotCount);
    PropertyListTextBlocks m_blocks;
};

// depth counts the containers above node.
bool fromNode(plist_t node, PropertyList &out, QString &failure, TextStore &texts, int depth)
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
        // Whole seconds within 32 bits are exact (XML holds nothing else); anything else
        // is read exactly, so that a date reads the same whichever reader took it.
        std::optional<double> seconds;
        if (microseconds == 0 && wholeSeconds > std::numeric_limits<int32_t>::min()
            && wholeSeconds < std::numeric_limits<int32_t>::max())
            seconds = wholeSeconds;
        else
            seconds = exactDateSeconds(node);
        out = seconds ? PropertyListFormat::dateFromSeconds(*seconds) : PropertyList();
        if (out.isNull()) {
            failure = invalidText(QStringLiteral("date out of range"));
            return false;
        }
        return true;
    }
    case PLIST_UID: {
        // Keyed archives' references, shown the way the XML form spells them: a
        // dictionary, and so a level of its own.
        if (depth >= PropertyList::MaximumDepth) {
            failure = PropertyListFormat::depthText();
            return false;
        }
        uint64_t value = 0;
        plist_get_uid_val(node, &value);
        PropertyList::Dictionary uid;
        uid.insert(QStringLiteral("CF$UID"), PropertyList::integer(static_cast<qint64>(value)));
        out = PropertyList(uid);
        return true;
    }
    case PLIST_ARRAY: {
        if (depth >= PropertyList::MaximumDepth) {
            failure = PropertyListFormat::depthText();
            return false;
        }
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
            if (!fromNode(item, element, failure, texts, depth + 1)) {
                ok = false;
                break;
            }
            array.append(std::move(element));
        }
        std::free(iter);
        if (!ok)
            return false;
        out = PropertyList(std::move(array));
        return true;
    }
    case PLIST_DICT: {
        if (depth >= PropertyList::MaximumDepth) {
            failure = PropertyListFormat::depthText();
            return false;
        }
        std::map<QString, PropertyList> entries;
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
            if (!fromNode(value, element, failure, texts, depth + 1)) {
                std::free(key);
                ok = false;
                break;
            }
            QString name = key ? texts.text(key, qsizetype(std::strlen(key))) : QString();
            std::free(key);
            // Keys usually arrive in order (every writer of this program sorts them): a
            // hint at the end makes each insertion constant time, and is merely ignored
            // otherwise. A repeated key keeps its last value.
            const size_t before = entries.size();
            const auto it = entries.try_emplace(entries.end(), std::move(name), std::move(element));
            if (entries.size() == before)
                it->second = std::move(element);
        }
        std::free(iter);
        if (!ok)
            return false;
        out = PropertyList(PropertyList::Dictionary(std::move(entries)));
        return true;
    }
    default:
        failure = invalidText(QStringLiteral("unsupported object type"));
        return false;
    }
}

// libplist writes two things other readers take differently: a carriage return raw,
// which every conforming XML reader turns into a line feed, and a year below 1000
// without its leading zeros, for which they refuse the whole document. Both only occur
// inside text and dates, where "<" is always escaped, so "<date>" is always a tag.
QByteArray conformingXml(QByteArray xml)
{
    static const QByteArray dateTag = QByteArrayLiteral("<date>");
    qsizetype at = xml.indexOf(dateTag);
    if (at >= 0) {
        QByteArray padded;
        qsizetype copied = 0;
        while (at >= 0) {
            const qsizetype year = at + dateTag.size();
            qsizetype digits = 0;
            while (year + digits < xml.size() && xml[year + digits] >= '0' && xml[year + digits] <= '9')
                ++digits;
            if (digits > 0 && digits < 4) {
                padded.append(QByteArrayView(xml).sliced(copied, year - copied));
                padded.append(4 - digits, '0');
                copied = year;
            }
            at = xml.indexOf(dateTag, year);
        }
        if (copied > 0) {
            padded.append(QByteArrayView(xml).sliced(copied));
            xml = std::move(padded);
        }
    }
    if (xml.contains('\r'))
        xml.replace('\r', QByteArrayView("&#13;"));
    return xml;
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
    TextStore texts;
    if (!fromNode(root.get(), result, *failure, texts, 0))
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
    return conformingXml(std::move(result));
}

} // namespace PropertyListConversion
