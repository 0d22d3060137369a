#include "platform/plist/PropertyList.h"

#include <cstddef>
#include <cstdint>

// Whatever parses must serialize again and read back equal.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    const PropertyList value = PropertyList::parse(bytes, &error);
    if (value.isNull())
        return 0;
    const QByteArray binary = value.serialize(PropertyList::Format::Binary);
    if (!binary.isEmpty() && !(PropertyList::parse(binary) == value))
        __builtin_trap();
    return 0;
}
