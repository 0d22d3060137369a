/*
 * Carries crash envelopes to a test over local TCP connections. The sender works in blocking steps
 * and needs no event loop, while the endpoint gathers bytes on its own thread's loop and stores an
 * envelope once the announced length has arrived. A successful send therefore does not mean that
 * received() already shows it.
 */
#include "LoopbackCrashEndpoint.h"

#include <QTcpSocket>

namespace {
class LoopbackCrashTransport : public CrashTransport
{
public:
    explicit LoopbackCrashTransport(quint16 port)
        : m_port(port)
    { }
    bool send(const CrashEnvelope &envelope, Error *error) override
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_port);
        const QByteArray frame = envelope.type.toUtf8() + ' ' + envelope.identifier.toString(QUuid::WithoutBraces).toLatin1()
            + ' ' + QByteArray::number(envelope.body.size()) + '\n' + envelope.body;
        if (!socket.waitForConnected(5000) || socket.write(frame) != frame.size() || !socket.waitForBytesWritten(5000)) {
            if (error)
                *error = Error::make(QStringLiteral("Loopback"), 1, socket.errorString());
            return false;
        }
        socket.disconnectFromHost();
        // waitForDisconnected() must not be called on a socket that is already unconnected.
        if (socket.state() != QAbstractSocket::UnconnectedState)
            socket.waitForDisconnected(5000);
        return true;
    }

private:
    quint16 m_port;
};
} // namespace

LoopbackCrashEndpoint::LoopbackCrashEndpoint()
{
    // Port 0 lets the system pick a free one, which port() reads back.
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            // Shared, because both connections below hold a copy of take.
            auto buffer = std::make_shared<QByteArray>();
            const auto take = [this, socket, buffer] {
                buffer->append(socket->readAll());
                const qsizetype newline = buffer->indexOf('\n');
                if (newline < 0)
                    return;
                const QList<QByteArray> head = buffer->left(newline).split(' ');
                // For "event <id> 5" this waits until five bytes follow the newline.
                if (head.size() != 3 || buffer->size() - newline - 1 < head.at(2).toLongLong())
                    return;
                std::lock_guard lock(m_mutex);
                m_received.append(CrashEnvelope { QString::fromUtf8(head.at(0)), QUuid::fromString(QLatin1String(head.at(1))),
                    buffer->mid(newline + 1, head.at(2).toLongLong()) });
                // Keeps the call on disconnection from storing the envelope twice.
                buffer->clear();
            };
            connect(socket, &QTcpSocket::readyRead, this, take);
            connect(socket, &QTcpSocket::disconnected, this, [socket, take] {
                take();
                socket->deleteLater();
            });
            // Data may have come in before readyRead was connected.
            take();
        }
    });
}

QList<CrashEnvelope> LoopbackCrashEndpoint::received() const
{
    std::lock_guard lock(m_mutex);
    return m_received;
}

std::shared_ptr<CrashTransport> LoopbackCrashEndpoint::transport() const
{
    return std::make_shared<LoopbackCrashTransport>(port());
}
