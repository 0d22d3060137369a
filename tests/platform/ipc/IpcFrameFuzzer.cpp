// Feeds arbitrary bytes to the frame reader, in two chunks, and decodes every error
// argument it yields: nothing may crash, hang or grow without bound.
#include "platform/ipc/IpcFrameReader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype split = size ? qsizetype(data[0]) % (bytes.size() + 1) : 0;
    IpcFrameReader reader;
    QList<IpcMessage> messages = reader.append(bytes.left(split));
    messages += reader.append(bytes.mid(split));
    for (const IpcMessage &message : messages)
        for (const QCborValue &argument : message.arguments)
            IpcMessage::decodeError(argument);
    return 0;
}
