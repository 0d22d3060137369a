#include "platform/plist/PropertyList.h"
#include "platform/plist/PropertyListConversion.h"
#include "platform/plist/PropertyListInputCheck.h"

#include <cstddef>
#include <cstdint>

// Whatever parses must serialize again and read back equal; binary input must read the
// same through libplist's tree as straight from its bytes (refusals may name different
// reasons when a document has several faults).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    const PropertyList value = PropertyList::parse(bytes, &error);
    if (bytes.startsWith("bplist") && PropertyListInputCheck::checkBinary(bytes).isEmpty()) {
        QString libplistError;
        const PropertyList throughLibplist = PropertyListConversion::read(bytes, true, &libplistError);
        if (!(value == throughLibplist))
            __builtin_trap();
    }
    if (value.isNull())
        return 0;
    const QByteArray binary = value.serialize(PropertyList::Format::Binary);
    if (!binary.isEmpty() && !(PropertyList::parse(binary) == value))
        __builtin_trap();
    return 0;
}
