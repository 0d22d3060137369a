// Feeds arbitrary bytes to the string-table reader: nothing may crash or hang, and the
// table never holds more text than the input spells (each character of a key or value
// comes from at least one byte, a key alone standing for itself counts twice).
#include "platform/bundle/StringsFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    const QHash<QString, QString> table = StringsFile::parse(bytes, &error);
    qsizetype characters = 0;
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        characters += it.key().size() + it.value().size();
    if (characters > 2 * bytes.size())
        __builtin_trap();
    return 0;
}
