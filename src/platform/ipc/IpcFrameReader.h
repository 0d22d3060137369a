#pragma once

#include "IpcMessage.h"
#include "IpcPeerCredentials.h"

#include <QByteArray>
#include <QList>
#include <QString>

// Cuts a byte stream into messages. Once it has seen a bad frame (oversized, empty or
// undecodable) it stays failed: the stream can no longer be trusted to be in step.
//
// Bytes come with the credentials of their writer; a message is stamped with them when
// all its bytes came from one writer, and with unknown credentials otherwise.
class IpcFrameReader
{
public:
    // Appends received bytes and returns every message completed by them.
    QList<IpcMessage> append(const QByteArray &bytes, const IpcPeerCredentials &sender = {});

    bool hasFailed() const { return !m_failure.isEmpty(); }
    QString failure() const { return m_failure; }
    // Bytes of an incomplete frame still waiting for the rest.
    bool hasPartialFrame() const { return !m_buffer.isEmpty(); }

private:
    // Who wrote the buffer's bytes up to `end` (from the end of the previous run).
    struct Run
    {
        qsizetype end;
        IpcPeerCredentials sender;
    };
    IpcPeerCredentials senderOf(qsizetype begin, qsizetype end) const;

    QByteArray m_buffer;
    QList<Run> m_runs;
    QString m_failure;
};
