/*
 * Runs one bounded HTTP GET at a time on a QNetworkReply and turns its end, good or bad, into one
 * Result. start() resets the state and wires the reply; onReadyRead() passes each chunk, inflated
 * by Decoder if the server compressed it, to accept(), which counts and stores it. The end comes
 * through onFinished() or fail(), which both let go of the reply before finish() calls the
 * completion. A null m_reply means that nothing is running, and m_failed makes later signals of a
 * broken transfer do nothing. cancel() alone reports nothing.
 */
#include "VLTransfer.h"

#include "platform/runtime/Dispatch.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <zlib.h>

namespace {
// Empty when no HTTP status arrived, as when the connection failed first; onFinished() tells a
// network failure from an HTTP error by it.
std::optional<VLHTTPResponse> responseOf(QNetworkReply &reply)
{
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return std::nullopt;
    VLHTTPResponse response;
    response.url = reply.url();
    response.statusCode = status.toInt();
    response.rawHeaders = reply.rawHeaderPairs();
    return response;
}

// Whole megabytes print without decimals, others with one: 16777216 bytes give "16", 1572864 give
// "1.5".
QString megabytes(qint64 bytes)
{
    return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', bytes % (1024 * 1024) == 0 ? 0 : 1);
}
} // namespace

// Inflates a gzip or deflate body a bounded piece at a time, so that what it decodes is
// counted against the limit before it is kept: a small body that inflates without end
// stops at the limit like any other.
class VLTransfer::Decoder
{
public:
    Decoder()
    {
        // 15 window bits, +32: a gzip or a zlib header, whichever the body starts with.
        m_ok = inflateInit2(&m_stream, 15 + 32) == Z_OK;
    }
    ~Decoder() { inflateEnd(&m_stream); }
    // zlib's internal state points back at its z_stream, so a copy would neither work nor be
    // released correctly.
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;

    // Hands each decoded piece to sink until it answers false; false when the body is no
    // valid stream or the sink stopped.
    bool decode(const QByteArray &input, const std::function<bool(const QByteArray &)> &sink)
    {
        // Stays false after a failed setup or a corrupt stream, so that no later chunk is fed to a
        // broken state.
        if (!m_ok)
            return false;
        // zlib only reads its input, hence the cast. The stream keeps its state between calls, so
        // the body may be split at any byte.
        m_stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.constData()));
        m_stream.avail_in = uInt(input.size());
        QByteArray piece(PieceSize, Qt::Uninitialized);
        // Until the input is used up and inflate has nothing more to give for it.
        do {
            m_stream.next_out = reinterpret_cast<Bytef *>(piece.data());
            m_stream.avail_out = uInt(piece.size());
            const int status = inflate(&m_stream, Z_NO_FLUSH);
            // No progress until the next chunk, which is normal: when the output exactly filled
            // the piece, the loop asks once more and may end here.
            if (status == Z_BUF_ERROR)
                break;
            if (status != Z_OK && status != Z_STREAM_END)
                return m_ok = false;
            m_ended = status == Z_STREAM_END;
            const qsizetype produced = piece.size() - qsizetype(m_stream.avail_out);
            // With a limit of 1 MB, 16 pieces of 64 KB fit and the 17th makes the sink answer
            // false, however much more the input would inflate to.
            if (produced > 0 && !sink(piece.left(produced)))
                return false;
        } while (!m_ended && (m_stream.avail_in > 0 || m_stream.avail_out == 0));
        return true;
    }
    // True once the end of the stream was read. A body cut short decodes without an error up to
    // the cut, so onFinished() has to ask.
    bool ended() const { return m_ended; }

private:
    static constexpr qsizetype PieceSize = 64 * 1024;
    z_stream m_stream {};
    bool m_ok = false;
    bool m_ended = false;
};

VLTransfer::VLTransfer(QNetworkAccessManager &network, Scheduler *scheduler, QObject *parent)
    : QObject(parent)
    , m_network(network)
    , m_scheduler(Scheduler::given(scheduler))
{ }

VLTransfer::~VLTransfer()
{
    // The owner may be going away too, so its callback is released without being called.
    m_completion = {};
    cancel();
}

void VLTransfer::start(const QUrl &url, const QMap<QString, QString> &headers, qint64 maximumBytes,
    std::chrono::milliseconds timeout, Completion completion, QFile *file, Progress progress)
{
    // A transfer still running is dropped without a call to its completion.
    cancel();
    m_completion = std::move(completion);
    m_progress = std::move(progress);
    m_file = file;
    m_data.clear();
    m_decoder.reset();
    m_received = 0;
    m_maximumBytes = maximumBytes;
    m_failed = false;

    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty()
        || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
        Result result;
        Error error = Error::make(VelmiraErrorDomain, VLBadURL, QStringLiteral("The address is not valid."));
        error.recoverySuggestion = QStringLiteral("Only http and https addresses can be loaded.");
        result.error = error;
        QPointer<VLTransfer> self(this);
        dispatchMain([self, result] {
            if (self)
                self->finish(result);
        });
        return;
    }

    QNetworkRequest request(url);
    // A redirect to another scheme, host or port ends the reply with InsecureRedirectError, which
    // onFinished() reports as VLRedirectRefused.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        request.setRawHeader(it.key().toLatin1(), it.value().toUtf8());
    // Asked for as it is, so that the network layer decodes nothing unbounded on its own;
    // a body compressed all the same is decoded here (Decoder), within the limit.
    request.setRawHeader("Accept-Encoding", "identity");

    m_reply = m_network.get(request);
    // Data arrives in bounded chunks, so an endless body is cut off at the limit.
    m_reply->setReadBufferSize(256 * 1024);
    connect(m_reply, &QNetworkReply::readyRead, this, &VLTransfer::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &VLTransfer::onFinished);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, [this] {
        if (!m_reply)
            return;
        // A declared length above the limit fails before the body is loaded. A missing length
        // reads as 0 and passes, so accept() has to count as well.
        const qint64 declared = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (declared > m_maximumBytes) {
            fail(VLResponseTooLarge,
                QStringLiteral("The response is larger than %1 MB.").arg(megabytes(m_maximumBytes)));
            return;
        }
        const QByteArray encoding = m_reply->rawHeader("Content-Encoding").trimmed().toLower();
        if (encoding == "gzip" || encoding == "x-gzip" || encoding == "deflate") {
            // The signal can come more than once, and a second Decoder would lose the state of the
            // first.
            if (!m_decoder)
                m_decoder = std::make_unique<Decoder>();
        } else if (!encoding.isEmpty() && encoding != "identity") {
            fail(VLNetworkFailed, QStringLiteral("The response came in an encoding that is not accepted."));
        }
    });
    // Runs from start to end and is not renewed by arriving data, so a slow trickle is cut off
    // too.
    m_timeout = m_scheduler.schedule(
        timeout,
        [this] {
            // The task has already run; without this, cancel(), reached through fail(), would
            // cancel a spent id.
            m_timeout.reset();
            fail(VLTimedOut, QStringLiteral("The server did not answer in time."));
        },
        this);
}

void VLTransfer::cancel()
{
    if (m_timeout) {
        m_scheduler.cancel(*m_timeout);
        m_timeout.reset();
    }
    // m_reply is cleared and the signals cut before abort(), which emits finished() and would
    // otherwise re-enter onFinished(). m_decoder is left alone, because fail() can get here from
    // inside its decode().
    if (QNetworkReply *reply = m_reply) {
        m_reply = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

void VLTransfer::onReadyRead()
{
    if (!m_reply || m_failed)
        return;
    const QByteArray chunk = m_reply->readAll();
    if (m_decoder) {
        // decode() also answers false when accept() refused a piece; m_failed is set by then and
        // the first error stands.
        if (!m_decoder->decode(chunk, [this](const QByteArray &piece) { return accept(piece); }) && !m_failed)
            fail(VLNetworkFailed, QStringLiteral("The compressed response could not be decoded."));
    } else {
        accept(chunk);
    }
    if (!m_reply || m_failed)
        return;
    if (m_progress) {
        const qint64 declared = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        m_progress(m_received, declared > 0 ? declared : -1);
    }
}

// Counts and keeps (or writes) a piece of the body; false once the transfer failed.
bool VLTransfer::accept(const QByteArray &data)
{
    // Counted before it is kept, so the piece that crosses the limit is not stored. A body of
    // exactly the limit passes.
    m_received += data.size();
    if (m_received > m_maximumBytes) {
        fail(VLResponseTooLarge, QStringLiteral("The response is larger than %1 MB.").arg(megabytes(m_maximumBytes)));
        return false;
    }
    if (m_file) {
        if (m_file->write(data) != data.size()) {
            fail(VLWriteFailed, QStringLiteral("The download could not be saved: %1").arg(m_file->errorString()));
            return false;
        }
    } else {
        m_data.append(data);
    }
    return true;
}

void VLTransfer::onFinished()
{
    if (!m_reply || m_failed)
        return;
    // Data may still be buffered when finished() comes. It goes through the same limit and can
    // still fail the transfer, hence the second check.
    onReadyRead();
    if (!m_reply || m_failed)
        return;
    // Only for a reply without an error: a broken connection keeps its own cause, reported below.
    if (m_decoder && !m_decoder->ended() && m_reply->error() == QNetworkReply::NoError) {
        fail(VLNetworkFailed, QStringLiteral("The compressed response ended early."));
        return;
    }
    QNetworkReply *reply = m_reply;
    Result result;
    result.response = responseOf(*reply);
    const QNetworkReply::NetworkError code = reply->error();
    if (code == QNetworkReply::InsecureRedirectError || code == QNetworkReply::TooManyRedirectsError) {
        result.error = Error::make(
            VelmiraErrorDomain, VLRedirectRefused, QStringLiteral("The server redirected the request elsewhere."));
        result.error->recoverySuggestion
            = QStringLiteral("Redirects are followed only to the same host; this one was not followed.");
    } else if (code != QNetworkReply::NoError && !(result.response && result.response->statusCode >= 400)) {
        // Qt also reports 4xx and 5xx answers as errors; those go on to the status branch, which
        // names the status.
        result.error = Error::make(VelmiraErrorDomain, VLNetworkFailed, QStringLiteral("The server could not be reached."));
        result.error->recoverySuggestion = reply->errorString();
    } else if (result.response && result.response->statusCode >= 300) {
        result.error = Error::make(VelmiraErrorDomain, VLBadStatus, QStringLiteral("The server answered with an error."));
        result.error->recoverySuggestion = QStringLiteral("HTTP status %1.").arg(result.response->statusCode);
    }
    result.data = std::move(m_data);
    m_data.clear();
    if (m_timeout) {
        m_scheduler.cancel(*m_timeout);
        m_timeout.reset();
    }
    // Cleared before finish(), so that the completion sees isRunning() false and may start the
    // next transfer.
    m_reply = nullptr;
    reply->disconnect(this);
    reply->deleteLater();
    finish(std::move(result));
}

// Ends the transfer for a reason found in this class. The first failure wins. The response is read
// before cancel() gives up the reply, and the part of the body kept so far is left out of the
// result.
void VLTransfer::fail(int code, const QString &reason)
{
    if (m_failed)
        return;
    m_failed = true;
    Result result;
    if (m_reply)
        result.response = responseOf(*m_reply);
    const QString description = code == VLTimedOut ? QStringLiteral("The request timed out.")
        : code == VLResponseTooLarge               ? QStringLiteral("The response is too large.")
                                                   : QStringLiteral("The transfer failed.");
    Error error = Error::make(VelmiraErrorDomain, code, description);
    error.recoverySuggestion = reason;
    result.error = error;
    cancel();
    // Never inside a signal of the reply that is going away, nor inside start().
    QPointer<VLTransfer> self(this);
    dispatchMain([self, result] {
        if (self)
            self->finish(result);
    });
}

void VLTransfer::finish(Result result)
{
    // Taken out before the call, so that it runs at most once and may itself call start() with a
    // new completion.
    if (Completion completion = std::exchange(m_completion, {}))
        completion(result);
}
