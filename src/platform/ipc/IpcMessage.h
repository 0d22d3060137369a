#pragma once

#include "IpcPeerCredentials.h"
#include "platform/runtime/Error.h"

#include <QByteArray>
#include <QCborArray>
#include <QCborValue>
#include <QString>

#include <optional>

// One call travelling over a service connection: the method name of the protocol and
// its arguments. On the wire a frame is a 4-byte big-endian length followed by that
// many bytes of CBOR: a map {"method": text, "arguments": array}.
struct IpcMessage
{
    QString method;
    QCborArray arguments;
    // Received messages only, never on the wire: who wrote the message, where the socket
    // passes credentials; unknown when its bytes came from more than one writer.
    IpcPeerCredentials sender {};

    // Frames above this size are refused by both ends; the protocols only ever send a
    // few numbers and an error.
    static constexpr quint32 MaximumFrameSize = 64 * 1024;
    // Nested underlying errors deeper than this are cut off when decoding.
    static constexpr int MaximumErrorDepth = 8;

    QByteArray toFrame() const;
    // Decodes the CBOR payload of one frame (without its length prefix).
    static std::optional<IpcMessage> fromPayload(const QByteArray &payload, QString *reason = nullptr);

    // Errors travel as {"domain", "code", "description", "underlying"}; null stands for none.
    static QCborValue encodeError(const std::optional<Error> &error);
    static std::optional<Error> decodeError(const QCborValue &value);
};
