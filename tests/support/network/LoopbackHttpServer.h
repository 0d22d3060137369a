#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSslConfiguration>
#include <QString>
#include <QTcpServer>

#include <functional>
#include <memory>
#include <optional>

class QTcpSocket;

// A small HTTP/1.1 server on 127.0.0.1 for tests. It records every request exactly as
// it arrived (the head byte for byte, headers in order, the body) and answers from a
// handler. One request per connection; the connection is closed after the answer.
class LoopbackHttpServer : public QObject
{
    Q_OBJECT
public:
    struct Request
    {
        QByteArray head; // request line and header lines, up to and without the blank line
        QByteArray method;
        QByteArray target; // path and query as sent
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;

        // The value of the first header of that name (compared without regard to case),
        // or a null array.
        QByteArray header(const QByteArray &name) const;
        bool hasHeader(const QByteArray &name) const { return !header(name).isNull(); }
        QList<QByteArray> headerNames() const;
    };

    struct Response
    {
        int status = 200;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        // Sends this many bytes of body in total (generated), announced or not.
        qint64 streamedBytes = 0;
        bool announceLength = true;
        // Sends the head and a first chunk, then nothing more and never closes.
        bool neverEnds = false;
    };
    using Handler = std::function<Response(const Request &request)>;

    LoopbackHttpServer();
    // Serves https with this identity (see makeTlsIdentity()).
    explicit LoopbackHttpServer(const QSslConfiguration &tls);
    ~LoopbackHttpServer() override;

    // A fresh self-signed certificate for 127.0.0.1 (made with the openssl command) as a
    // server configuration, and made trusted by this process's default TLS configuration
    // so that clients accept it. Nothing when openssl is missing.
    static std::optional<QSslConfiguration> makeTlsIdentity();

    quint16 port() const { return m_server->serverPort(); }
    // "http://127.0.0.1:<port>" (https for a TLS server) followed by path.
    QString url(const QString &path = QString()) const;
    QString origin() const { return url(); }

    void setHandler(Handler handler) { m_handler = std::move(handler); }
    // Serves body with status 200 and these headers for every request.
    void serve(const QByteArray &body, const QList<QPair<QByteArray, QByteArray>> &headers = {});

    const QList<Request> &requests() const { return m_requests; }
    qsizetype requestCount() const { return m_requests.size(); }
    qint64 bytesSent() const { return m_bytesSent; }

private:
    void onConnection();
    void onReadable(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const Request &request);

    std::unique_ptr<QTcpServer> m_server;
    bool m_tls = false;
    Handler m_handler;
    QList<Request> m_requests;
    qint64 m_bytesSent = 0;
};
