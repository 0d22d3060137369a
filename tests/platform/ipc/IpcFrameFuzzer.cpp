// Feeds arbitrary bytes to the frame reader, in two chunks from two writers, and decodes
// every error argument it yields: nothing may crash, hang or grow without bound, and no
// message is stamped with a writer other than the two.
#include "platform/ipc/IpcFrameReader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype split = size ? qsizetype(data[0]) % (bytes.size() + 1) : 0;
    IpcFrameReader reader;
    const IpcPeerCredentials first { 100, 1, 1 };
    const IpcPeerCredentials second { 200, 1, 1 };
    QList<IpcMessage> messages = reader.append(bytes.left(split), first);
    messages += reader.append(bytes.mid(split), second);
    for (const IpcMessage &message : messages) {
        if (message.sender.isKnown() && !(message.sender == first) && !(message.sender == second))
            __builtin_trap();
        for (const QCborValue &argument : message.arguments)
            IpcMessage::decodeError(argument);
    }
    return 0;
}
