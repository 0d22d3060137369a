/*
 * Passes document paths from a second start of the program to the running one over a local socket.
 * The sender connects, checks the peer's user id, writes the encoded paths and closes. The
 * receiver buffers each connection's bytes until that close, then decodes them once and emits a
 * signal, so the close is the end mark of a message. An empty message is valid and asks for
 * activation only.
 */
#include "app/KLXDocumentReceiver.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QPointer>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// Paths travel as UTF-8, each ended by a NUL (a byte no path holds); the sender then
// closes its end.
QByteArray encode(const QStringList &paths)
{
    QByteArray message;
    for (const QString &path : paths) {
        message += path.toUtf8();
        message += '\0';
    }
    return message;
}

// The final NUL leaves an empty last part, which is dropped: "/a\0/b\0" splits into "/a", "/b" and
// "". An empty message gives no paths.
QStringList decode(const QByteArray &message)
{
    QStringList paths;
    for (const QByteArray &part : message.split('\0')) {
        if (!part.isEmpty())
            paths << QString::fromUtf8(part);
    }
    return paths;
}

// The kernel supplies the peer's credentials, so the other side cannot state a user id of its own.
// A failed or short answer counts as a different user.
bool peerIsThisUser(qintptr descriptor)
{
    ucred credentials {};
    socklen_t length = sizeof(credentials);
    return getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0
        && length == sizeof(credentials) && credentials.uid == getuid();
}

} // namespace

KLXDocumentReceiver::KLXDocumentReceiver(QObject *parent)
    : QObject(parent)
{
    // Must be set before listen() creates the socket, since the option governs the access rights
    // it is made with.
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &KLXDocumentReceiver::accept);
}

KLXDocumentReceiver::~KLXDocumentReceiver()
{
    m_server.close();
}

QString KLXDocumentReceiver::socketPath()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return QDir(runtime).filePath(QStringLiteral("com.korvane.Keylooms.socket"));
    return QDir(QDir::tempPath()).filePath(QStringLiteral("com.korvane.Keylooms-%1.socket").arg(getuid()));
}

bool KLXDocumentReceiver::handOff(const QStringList &paths, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(timeoutMs))
        return false;
    // A socket left by another user in a shared folder gets nothing of ours.
    if (!peerIsThisUser(socket.socketDescriptor()))
        return false;
    socket.write(encode(paths));
    // With no paths nothing is written and the wait returns false, so only bytes still queued
    // count as failure.
    if (!socket.waitForBytesWritten(timeoutMs) && socket.bytesToWrite() > 0)
        return false;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(timeoutMs);
    return true;
}

bool KLXDocumentReceiver::listen()
{
    const QString path = socketPath();
    // Making a socket replaces a file at the path, so a live instance is asked first; a
    // file without a listener is left from an instance that ended abruptly.
    QLocalSocket probe;
    probe.connectToServer(path);
    if (probe.waitForConnected(200))
        return false;
    QLocalServer::removeServer(path);
    return m_server.listen(path);
}

void KLXDocumentReceiver::accept()
{
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        if (!peerIsThisUser(socket->socketDescriptor())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        struct Message
        {
            QByteArray data;
            bool refused = false;
        };
        // Shared by both handlers below, and freed with their connections when the socket is
        // deleted.
        auto message = std::make_shared<Message>();
        auto read = [socket, message] {
            if (message->refused)
                return;
            message->data.append(socket->readAll());
            // Exactly MaximumMessageSize bytes still pass; one more refuses the whole message, so
            // no truncated path is ever decoded.
            if (message->data.size() > MaximumMessageSize) {
                message->refused = true;
                message->data.clear();
            }
        };
        connect(socket, &QLocalSocket::readyRead, socket, [socket, message, read] {
            read();
            if (message->refused)
                socket->abort();
        });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket, message, read] {
            // Takes bytes that arrived with the close. After a refusal it does nothing, and the
            // handler only disposes of the socket.
            read();
            socket->deleteLater();
            if (message->refused)
                return;
            const QStringList paths = decode(message->data);
            if (paths.isEmpty())
                emit activationRequested();
            else
                emit filesReceived(paths);
        });
    }
}
