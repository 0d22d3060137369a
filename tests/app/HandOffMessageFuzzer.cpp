// Feeds arbitrary bytes to the reader of the hand-off message, whole and cut short at a
// point the first byte picks. Nothing may crash or hang; what it reads is only paths the
// message ended (no more than its NULs, none empty, none holding a NUL), the same every
// time, a message cut short keeps the paths it ended, and writing the paths back and
// reading them again gives the same paths.
#include "app/KLXHandOffMessage.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<QStringList> paths = KLXHandOffMessage::decode(bytes);
    if (paths.has_value() != (bytes.size() <= KLXHandOffMessage::MaximumSize))
        __builtin_trap();
    if (!paths)
        return 0;
    if (paths->size() > bytes.count('\0'))
        __builtin_trap();
    for (const QString &path : *paths) {
        if (path.isEmpty() || path.contains(QChar(u'\0')))
            __builtin_trap();
    }
    if (KLXHandOffMessage::decode(bytes) != paths)
        __builtin_trap();

    const qsizetype cut = size ? qsizetype(data[0]) % (bytes.size() + 1) : 0;
    const std::optional<QStringList> whole = KLXHandOffMessage::decode(bytes.left(cut));
    if (!whole || whole->size() > paths->size() || *whole != paths->mid(0, whole->size()))
        __builtin_trap();

    if (KLXHandOffMessage::decode(KLXHandOffMessage::encode(*paths)) != paths)
        __builtin_trap();
    return 0;
}
