/*
 * Collects stream bytes until whole frames are there, each a 4-byte big-endian length and that
 * many payload bytes. append() also keeps a list of runs telling who wrote which part of the
 * buffer, and senderOf() looks a finished frame up in it.
 */
#include "IpcFrameReader.h"

#include <QtEndian>

#include <optional>

// With runs ending at 10 and 30 from different writers, a frame over 0 to 10 has the first as
// sender; one over 8 to 20 touches both and gets unknown credentials.
IpcPeerCredentials IpcFrameReader::senderOf(qsizetype begin, qsizetype end) const
{
    std::optional<IpcPeerCredentials> sender;
    qsizetype runBegin = 0;
    for (const Run &run : m_runs) {
        if (run.end > begin && runBegin < end) {
            if (sender && !(*sender == run.sender))
                return {};
            sender = run.sender;
        }
        runBegin = run.end;
    }
    return sender.value_or(IpcPeerCredentials {});
}

QList<IpcMessage> IpcFrameReader::append(const QByteArray &bytes, const IpcPeerCredentials &sender)
{
    QList<IpcMessage> messages;
    if (hasFailed() || bytes.isEmpty())
        return messages;
    m_buffer.append(bytes);
    if (!m_runs.isEmpty() && m_runs.last().sender == sender)
        m_runs.last().end = m_buffer.size();
    else
        m_runs.append(Run { m_buffer.size(), sender });
    qsizetype offset = 0;
    while (m_buffer.size() - offset >= 4) {
        const quint32 length = qFromBigEndian<quint32>(m_buffer.constData() + offset);
        // Judged from the prefix alone, before any payload is waited for.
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
        message->sender = senderOf(offset, offset + 4 + length);
        messages.append(*message);
        offset += 4 + length;
    }
    if (hasFailed()) {
        m_buffer.clear();
        m_runs.clear();
        return messages;
    }
    m_buffer.remove(0, offset);
    // Runs wholly consumed go; the others move with the buffer.
    QList<Run> remaining;
    for (const Run &run : std::as_const(m_runs)) {
        // With 20 bytes consumed, a run ending at 10 goes and one ending at 30 now ends at 10.
        if (run.end > offset)
            remaining.append(Run { run.end - offset, run.sender });
    }
    m_runs = remaining;
    return messages;
}
