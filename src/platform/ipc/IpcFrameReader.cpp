#include "IpcFrameReader.h"

#include <QtEndian>

QList<IpcMessage> IpcFrameReader::append(const QByteArray &bytes)
{
    QList<IpcMessage> messages;
    if (hasFailed())
        return messages;
    m_buffer.append(bytes);
    qsizetype offset = 0;
    while (m_buffer.size() - offset >= 4) {
        const quint32 length = qFromBigEndian<quint32>(m_buffer.constData() + offset);
        if (length == 0 || length > IpcMessage::MaximumFrameSize) {
            m_failure = QStringLiteral("frame of %1 bytes refused").arg(length);
            break;
        }
        if (m_buffer.size() - offset - 4 < qsizetype(length))
            break;
        QString reason;
        auto message = IpcMessage::fromPayload(m_buffer.mid(offset + 4, length), &reason);
        if (!message) {
            m_failure = reason;
            break;
        }
        messages.append(*message);
        offset += 4 + length;
    }
    if (hasFailed())
        m_buffer.clear();
    else
        m_buffer.remove(0, offset);
    return messages;
}
