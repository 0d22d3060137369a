#include "platform/plist/PropertyList.h"
#include "platform/plist/PropertyListConversion.h"
#include "platform/plist/PropertyListInputCheck.h"

#include <cstddef>
#include <cstdint>

namespace {

quint64 bigEndian(const uchar *p, int size)
{
    quint64 value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | p[i];
    return value;
}

// Whether a binary document that passed the checks holds a UID of 2^32 or more, which
// libplist refuses and the program reads.
bool holdsWideUid(const QByteArray &bytes)
{
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    const uchar *trailer = data + bytes.size() - 32;
    const int offsetSize = trailer[6];
    const quint64 objects = bigEndian(trailer + 8, 8);
    const quint64 table = bigEndian(trailer + 24, 8);
    for (quint64 i = 0; i < objects; ++i) {
        const quint64 offset = bigEndian(data + table + i * quint64(offsetSize), offsetSize);
        if (offset < 8 || offset >= table || data[offset] >> 4 != 0x8)
            continue;
        const int size = (data[offset] & 0x0F) + 1;
        if (size <= 8 && offset + 1 + quint64(size) <= table && bigEndian(data + offset + 1, size) > 0xFFFFFFFFULL)
            return true;
    }
    return false;
}

} // namespace

// Whatever parses must serialize again and read back equal; binary input must read the
// same through libplist's tree as straight from its bytes (refusals may name different
// reasons when a document has several faults), but for wide UIDs, which only the
// program reads.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    const PropertyList value = PropertyList::parse(bytes, &error);
    if (bytes.startsWith("bplist") && PropertyListInputCheck::checkBinary(bytes).isEmpty()) {
        QString libplistError;
        const PropertyList throughLibplist = PropertyListConversion::read(bytes, true, &libplistError);
        if (!(value == throughLibplist) && !(throughLibplist.isNull() && holdsWideUid(bytes)))
            __builtin_trap();
    }
    if (value.isNull())
        return 0;
    const QByteArray binary = value.serialize(PropertyList::Format::Binary);
    if (!binary.isEmpty() && !(PropertyList::parse(binary) == value))
        __builtin_trap();
    return 0;
}
