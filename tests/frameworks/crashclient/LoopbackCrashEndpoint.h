#pragma once

#include "frameworks/crashclient/CrashTransport.h"

#include <QList>
#include <QTcpServer>

#include <memory>
#include <mutex>

// A crash-report service on the loopback interface for tests: it takes envelopes sent by
// LoopbackCrashTransport over TCP, one connection each ("<type> <identifier> <length>\n"
// and the body). Lives on the test's thread; envelopes arrive while its event loop runs.
class LoopbackCrashEndpoint : public QObject
{
public:
    LoopbackCrashEndpoint();
    quint16 port() const { return m_server.serverPort(); }
    QList<CrashEnvelope> received() const;
    // A transport that sends to this endpoint, from any thread.
    std::shared_ptr<CrashTransport> transport() const;

private:
    QTcpServer m_server;
    mutable std::mutex m_mutex;
    QList<CrashEnvelope> m_received;
};
