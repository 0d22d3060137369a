#pragma once

#include "IpcMessage.h"

#include <QByteArray>
#include <QList>
#include <QString>

// Cuts a byte stream into messages. Once it has seen a bad frame (oversized, empty or
// undecodable) it stays failed: the stream can no longer be trusted to be in step.
class IpcFrameReader
{
public:
    // Appends received bytes and returns every message completed by them.
    QList<IpcMessage> append(const QByteArray &bytes);

    bool hasFailed() const { return !m_failure.isEmpty(); }
    QString failure() const { return m_failure; }
    // Bytes of an incomplete frame still waiting for the rest.
    bool hasPartialFrame() const { return !m_buffer.isEmpty(); }

private:
    QByteArray m_buffer;
    QString m_failure;
};
