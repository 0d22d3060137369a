#include "app/KLXHandOffMessage.h"

QByteArray KLXHandOffMessage::encode(const QStringList &paths)
{
    QByteArray message;
    for (const QString &path : paths) {
        message += path.toUtf8();
        message += '\0';
    }
    return message;
}

std::optional<QStringList> KLXHandOffMessage::decode(const QByteArray &message)
{
    if (message.size() > MaximumSize)
        return std::nullopt;
    QStringList paths;
    QList<QByteArray> parts = message.split('\0');
    // What follows the last NUL is a path cut short (the sender ended early), not one to open.
    parts.removeLast();
    for (const QByteArray &part : std::as_const(parts)) {
        if (!part.isEmpty())
            paths << QString::fromUtf8(part);
    }
    return paths;
}
