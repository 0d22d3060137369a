/*
 * Turns calls and errors into CBOR and back. toFrame() puts a length prefix before the encoded
 * call; fromPayload() takes the bytes after that prefix and checks their shape before it builds a
 * message. Errors pass through encodeError() and decodeError() as CBOR values, which can be placed
 * among a call's arguments. The two directions share no state, only the key names, which must stay
 * the same on both sides.
 */
#include "IpcMessage.h"

#include <QCborMap>
#include <QtEndian>

namespace {
const QString MethodKey = QStringLiteral("method");
const QString ArgumentsKey = QStringLiteral("arguments");

// Domain, code and description are required; the other entries are optional, and one of the wrong
// type is skipped without losing the error. Depths 0 to 8 are decoded, so a chain of ten errors
// comes back as nine: the call at depth 9 gives nothing and its parent is left without an
// underlying error. A chain normally ends the same way, because a missing key yields a value that
// is not a map.
std::optional<Error> decodeErrorAtDepth(const QCborValue &value, int depth)
{
    if (!value.isMap() || depth > IpcMessage::MaximumErrorDepth)
        return std::nullopt;
    const QCborMap map = value.toMap();
    const QCborValue domain = map.value(QStringLiteral("domain"));
    const QCborValue code = map.value(QStringLiteral("code"));
    const QCborValue description = map.value(QStringLiteral("description"));
    if (!domain.isString() || !code.isInteger() || !description.isString())
        return std::nullopt;
    Error error = Error::make(domain.toString(), code.toInteger(), description.toString());
    if (auto underlying = decodeErrorAtDepth(map.value(QStringLiteral("underlying")), depth + 1))
        error.underlying = std::make_shared<const Error>(*underlying);
    if (const QCborValue suggestion = map.value(QStringLiteral("recoverySuggestion")); suggestion.isString())
        error.recoverySuggestion = suggestion.toString();
    if (const QCborValue info = map.value(QStringLiteral("userInfo")); info.isMap()) {
        const QCborMap entries = info.toMap();
        for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
            // Only text entries travel; anything else in a peer's message is dropped.
            if (it.key().isString() && it.value().isString())
                error.userInfo.insert(it.key().toString(), it.value().toString());
        }
    }
    return error;
}
} // namespace

QByteArray IpcMessage::toFrame() const
{
    QCborMap map;
    map.insert(MethodKey, method);
    map.insert(ArgumentsKey, arguments);
    const QByteArray payload = QCborValue(map).toCbor();
    // The prefix counts the payload alone: 300 bytes of CBOR give 00 00 01 2C and a frame of 304
    // bytes.
    QByteArray frame(4, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(payload.size()), frame.data());
    frame.append(payload);
    return frame;
}

std::optional<IpcMessage> IpcMessage::fromPayload(const QByteArray &payload, QString *reason)
{
    auto fail = [reason](const QString &why) -> std::optional<IpcMessage> {
        if (reason)
            *reason = why;
        return std::nullopt;
    };
    QCborParserError parseError;
    const QCborValue value = QCborValue::fromCbor(payload, &parseError);
    if (parseError.error != QCborError::NoError)
        return fail(QStringLiteral("malformed frame: %1").arg(parseError.errorString()));
    if (!value.isMap())
        return fail(QStringLiteral("frame is not a map"));
    const QCborMap map = value.toMap();
    const QCborValue method = map.value(MethodKey);
    const QCborValue arguments = map.value(ArgumentsKey);
    if (!method.isString() || method.toString().isEmpty())
        return fail(QStringLiteral("frame has no method name"));
    if (!arguments.isArray())
        return fail(QStringLiteral("frame has no argument list"));
    // The sender keeps its default, unknown, since nothing in the payload names it.
    return IpcMessage { method.toString(), arguments.toArray() };
}

QCborValue IpcMessage::encodeError(const std::optional<Error> &error)
{
    if (!error)
        return QCborValue(QCborValue::Null);
    QCborMap map;
    map.insert(QStringLiteral("domain"), error->domain);
    map.insert(QStringLiteral("code"), error->code);
    map.insert(QStringLiteral("description"), error->description);
    if (error->underlying)
        map.insert(QStringLiteral("underlying"), encodeError(*error->underlying));
    // Null means there is no suggestion; an empty string that is not null is still sent.
    if (!error->recoverySuggestion.isNull())
        map.insert(QStringLiteral("recoverySuggestion"), error->recoverySuggestion);
    if (!error->userInfo.isEmpty()) {
        QCborMap entries;
        for (auto it = error->userInfo.constBegin(); it != error->userInfo.constEnd(); ++it)
            entries.insert(it.key(), it.value());
        map.insert(QStringLiteral("userInfo"), entries);
    }
    return map;
}

// Null gives no error, and so does a value that is not a well-formed error map; the result does
// not tell the two apart.
std::optional<Error> IpcMessage::decodeError(const QCborValue &value)
{
    return decodeErrorAtDepth(value, 0);
}
