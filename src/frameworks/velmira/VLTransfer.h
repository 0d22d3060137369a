#pragma once

#include "VLErrors.h"
#include "VLHTTPResponse.h"

#include "platform/runtime/Error.h"
#include "platform/runtime/Scheduler.h"

#include <QByteArray>
#include <QMap>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QFile;
class QNetworkAccessManager;

// One GET with the updater's rules: only http and https, redirects followed only within
// the same origin (so headers meant for the maker's host never reach another), the body
// bounded in size and the whole transfer in time. The completion runs once, on the main
// thread, never inside start().
class VLTransfer : public QObject
{
    Q_OBJECT
public:
    struct Result
    {
        QByteArray data; // the body when no file was given
        std::optional<VLHTTPResponse> response;
        std::optional<Error> error;
    };
    using Completion = std::function<void(const Result &result)>;
    using Progress = std::function<void(qint64 received, qint64 expected)>;

    // Failures are errors of VelmiraErrorDomain with the codes of VLErrors.h.
    VLTransfer(QNetworkAccessManager &network, Scheduler *scheduler, QObject *parent = nullptr);
    ~VLTransfer() override;

    // Bodies above maximumBytes fail the transfer; so does one not finished after timeout.
    // With a file, the body is written there instead of being kept.
    void start(const QUrl &url, const QMap<QString, QString> &headers, qint64 maximumBytes,
        std::chrono::milliseconds timeout, Completion completion, QFile *file = nullptr, Progress progress = {});
    void cancel();
    bool isRunning() const { return m_reply != nullptr; }

private:
    class Decoder;

    void fail(int code, const QString &reason);
    bool accept(const QByteArray &data);
    void finish(Result result);
    void onReadyRead();
    void onFinished();

    QNetworkAccessManager &m_network;
    Scheduler &m_scheduler;
    QPointer<QNetworkReply> m_reply;
    QFile *m_file = nullptr;
    QByteArray m_data;
    std::unique_ptr<Decoder> m_decoder; // for a body the server compressed
    qint64 m_received = 0;
    qint64 m_maximumBytes = 0;
    std::optional<Scheduler::TaskId> m_timeout;
    Completion m_completion;
    Progress m_progress;
    bool m_failed = false;
};
