/*
 * Serves HTTP, plain or over TLS, on a loopback port from the event loop, which must run for
 * anything to be answered. onConnection gathers each socket's bytes in a buffer of its own until a
 * whole request is there, records it in m_requests and passes it to answer. That asks m_handler
 * for a Response and writes it, adding body bytes to m_bytesSent as they are queued. A connection
 * gets one answer; further requests on it are ignored.
 */
#include "LoopbackHttpServer.h"

#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QSslKey>
#include <QSslServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <memory>

QByteArray LoopbackHttpServer::Request::header(const QByteArray &name) const
{
    // The first of several equal names wins, in any letter case. A null value is turned into an
    // empty one, so a null result means that the header was absent.
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value.isNull() ? QByteArray("") : value;
    return {};
}

QList<QByteArray> LoopbackHttpServer::Request::headerNames() const
{
    QList<QByteArray> names;
    for (const auto &header : headers)
        names.append(header.first);
    return names;
}

LoopbackHttpServer::LoopbackHttpServer()
    : m_server(std::make_unique<QTcpServer>())
{
    // Port 0 lets the system pick a free port, so servers running side by side do not collide; url
    // reports the one chosen.
    m_server->listen(QHostAddress::LocalHost, 0);
    connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, this, &LoopbackHttpServer::onConnection);
    // Installs a handler with an empty body, so a request that arrives before the test sets its
    // own still gets an answer.
    serve("");
}

LoopbackHttpServer::LoopbackHttpServer(const QSslConfiguration &tls)
    : m_tls(true)
{
    auto server = std::make_unique<QSslServer>();
    server->setSslConfiguration(tls);
    m_server = std::move(server);
    m_server->listen(QHostAddress::LocalHost, 0);
    // QSslServer queues a socket only after its TLS handshake, so onConnection reads decrypted
    // bytes just as it does for plain connections.
    connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, this, &LoopbackHttpServer::onConnection);
    serve("");
}

// Has the openssl tool create a self-signed certificate for the loopback address that url uses,
// and reads it into memory before the temporary folder goes away. Gives nullopt when the tool is
// missing, fails or takes over 30 seconds.
std::optional<QSslConfiguration> LoopbackHttpServer::makeTlsIdentity()
{
    QTemporaryDir folder;
    if (!folder.isValid())
        return std::nullopt;
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
        { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
            QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
            QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
            QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-keyout"),
            folder.filePath(QStringLiteral("key.pem")), QStringLiteral("-out"),
            folder.filePath(QStringLiteral("cert.pem")) });
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0)
        return std::nullopt;
    QFile certFile(folder.filePath(QStringLiteral("cert.pem")));
    QFile keyFile(folder.filePath(QStringLiteral("key.pem")));
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QSslCertificate certificate(certFile.readAll(), QSsl::Pem);
    const QSslKey key(keyFile.readAll(), QSsl::Ec, QSsl::Pem);
    if (certificate.isNull() || key.isNull())
        return std::nullopt;
    QSslConfiguration client = QSslConfiguration::defaultConfiguration();
    client.addCaCertificate(certificate);
    // Changes the default for the whole process, so clients that start from the default
    // configuration after this accept the certificate. It is not undone here.
    QSslConfiguration::setDefaultConfiguration(client);
    QSslConfiguration server = QSslConfiguration::defaultConfiguration();
    server.setLocalCertificate(certificate);
    server.setPrivateKey(key);
    // The server asks its clients for no certificate.
    server.setPeerVerifyMode(QSslSocket::VerifyNone);
    return server;
}

LoopbackHttpServer::~LoopbackHttpServer() = default;

QString LoopbackHttpServer::url(const QString &path) const
{
    // The path follows the port directly, so it needs its own leading slash. It is filled in last,
    // so a percent sequence in it, such as %20, is not taken for a placeholder.
    return QStringLiteral("%1://127.0.0.1:%2%3")
        .arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(port())
        .arg(path);
}

void LoopbackHttpServer::serve(const QByteArray &body, const QList<QPair<QByteArray, QByteArray>> &headers)
{
    m_handler = [body, headers](const Request &) {
        Response response;
        response.body = body;
        response.headers = headers;
        return response;
    };
}

void LoopbackHttpServer::onConnection()
{
    // Drains the queue, since several connections may be waiting by the time this runs.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        // Shared with the lambda below, which keeps the bytes between readyRead signals for as
        // long as the connection exists.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            // A head may arrive in pieces, so nothing is parsed before the blank line. The
            // answered property stops later bytes from triggering a second answer.
            if (end < 0 || socket->property("answered").toBool())
                return;
            Request request;
            request.head = buffer->left(end);
            const QList<QByteArray> lines = request.head.split('\n');
            const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
            request.method = requestLine.value(0);
            request.target = requestLine.value(1);
            qint64 length = 0;
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines.at(i).endsWith('\r') ? lines.at(i).chopped(1) : lines.at(i);
                const qsizetype colon = line.indexOf(':');
                // Skips lines without a colon and lines whose name would be empty.
                if (colon <= 0)
                    continue;
                const QByteArray name = line.left(colon);
                const QByteArray value = line.mid(colon + 1).trimmed();
                request.headers.append({ name, value });
                if (name.compare("content-length", Qt::CaseInsensitive) == 0)
                    length = value.toLongLong();
            }
            // With the blank line at offset 40 and a Content-Length of 10, this waits for 40 + 4 +
            // 10 = 54 bytes. Until then each readyRead parses the head afresh. Without the header
            // the length is 0 and the body is empty.
            if (buffer->size() < end + 4 + length)
                return;
            request.body = buffer->mid(end + 4, length);
            socket->setProperty("answered", true);
            m_requests.append(request);
            answer(socket, request);
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void LoopbackHttpServer::answer(QTcpSocket *socket, const Request &request)
{
    const Response response = m_handler(request);
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " Status\r\n";
    bool hasLength = false;
    for (const auto &[name, value] : response.headers) {
        head += name + ": " + value + "\r\n";
        // A Content-Length from the handler suppresses the computed one, so a response can
        // announce a length that differs from its body.
        hasLength = hasLength || name.compare("content-length", Qt::CaseInsensitive) == 0;
    }
    const qint64 total = response.streamedBytes > 0 ? response.streamedBytes : response.body.size();
    if (!hasLength && response.announceLength && !response.neverEnds)
        head += "Content-Length: " + QByteArray::number(total) + "\r\n";
    head += "Connection: close\r\n\r\n";
    socket->write(head);
    // Sends 1024 bytes with no computed length and leaves the socket open, so the client keeps
    // waiting for more.
    if (response.neverEnds) {
        socket->write(QByteArray(1024, 'x'));
        m_bytesSent += 1024;
        return;
    }
    if (response.streamedBytes <= 0) {
        socket->write(response.body);
        m_bytesSent += response.body.size();
        // Closes only after the queued bytes have been written, so the body is not cut off.
        socket->disconnectFromHost();
        return;
    }
    // Generated on demand, so that a large body costs no memory and stops when the
    // client goes away.
    auto left = std::make_shared<qint64>(response.streamedBytes);
    // The count is shared because the lambda is copied into the connection below and also called
    // directly; both copies must count down the same number.
    auto more = [this, socket, left] {
        // Stops topping up once 1 MiB is waiting. A body of 600 KiB goes out in chunks of 256, 256
        // and 88 KiB.
        while (*left > 0 && socket->bytesToWrite() < 1024 * 1024) {
            const qint64 chunk = std::min<qint64>(*left, 256 * 1024);
            socket->write(QByteArray(chunk, 'z'));
            *left -= chunk;
            m_bytesSent += chunk;
        }
        if (*left == 0)
            socket->disconnectFromHost();
    };
    // Each drained piece makes room for the next chunks. If the client disconnects, these signals
    // stop and the rest is never generated.
    connect(socket, &QTcpSocket::bytesWritten, this, more);
    more();
}
