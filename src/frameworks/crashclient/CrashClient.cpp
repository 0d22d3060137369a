/*
 * Collects crash reports and sends them on the next start. start() prepares the folders, reads how
 * the previous run ended, installs the handlers with a fresh report file and then leaves older
 * reports to a worker thread, which sends them and announces the last run's status. Feedback uses
 * the same transport but is sent on the caller's thread. close() removes the handlers, marks the
 * run as ended and waits for the worker. One mutex guards the shared state; the exit hook does
 * without it and relies on an atomic flag.
 */
#include "frameworks/crashclient/CrashClient.h"

#include "frameworks/crashclient/CrashHandler.h"
#include "frameworks/crashclient/CrashOutboxTransport.h"
#include "platform/files/SupportDirectory.h"
#include "platform/log/SystemLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace {
// Limits the work of one start; reports beyond it stay in the folder for the next.
constexpr qsizetype MaximumReportsPerStart = 64;

struct ClientState
{
    std::mutex mutex;
    bool started = false;
    std::shared_ptr<CrashTransport> transport;
    std::thread worker;
    // A plain buffer, so the exit hook needs neither the heap nor a Qt object.
    char markerPath[4096] = {};
    // Set only after markerPath is filled. close() and the exit hook both take it with exchange,
    // so just one of them writes the ending.
    std::atomic<bool> markAtExit { false };
    bool exitHookRegistered = false;
};

// Never destroyed: the exit hook and a late worker may still look at it.
ClientState &client()
{
    static ClientState *state = new ClientState;
    return *state;
}

// The run marker: "running" while a started client lives, "ended" after close or a
// normal exit. Plain calls, since the exit hook runs when the rest may be gone.
void writeMarker(const char *path, const char *text)
{
    // Truncating leaves only the new word in the file. A failure is passed over, as the exit hook
    // has nobody left to tell.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const ssize_t written = ::write(fd, text, std::strlen(text));
    (void)written;
    ::close(fd);
}

void markEndedAtExit()
{
    ClientState &state = client();
    if (state.markAtExit.exchange(false))
        writeMarker(state.markerPath, "ended\n");
}

QString programName()
{
    // On Linux this link names the running binary, however the program was called.
    const QString executable = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    return QFileInfo(executable).fileName();
}

bool makePrivateFolder(const QString &path)
{
    if (!QDir().mkpath(path))
        return false;
    // mkpath also succeeds for a folder that already exists, so the mode is set each time to
    // narrow an older one to its owner.
    return ::chmod(QFile::encodeName(path).constData(), 0700) == 0;
}

// Runs on the client's thread: every report the previous runs left, oldest name first.
void processLastRun(const QString &pending, const QString &current, const QString &program, const QByteArray &marker,
    const std::function<void(CrashLastRunStatus, const std::optional<CrashEvent> &)> &handler,
    const std::shared_ptr<CrashTransport> &transport)
{
    std::optional<CrashEvent> latest;
    const QFileInfoList reports
        = QDir(pending).entryInfoList({ QStringLiteral("*.crash") }, QDir::Files | QDir::Hidden, QDir::Name);
    qsizetype seen = 0;
    for (const QFileInfo &report : reports) {
        // This run's own file is not left over from an earlier crash, and it does not count
        // towards the limit.
        if (report.fileName() == current)
            continue;
        if (++seen > MaximumReportsPerStart)
            break;
        const QString name = report.fileName();
        const QUuid eventId = QUuid::fromString(report.completeBaseName());
        QString problem;
        std::optional<CrashEvent> event;
        // The file name doubles as the event's identifier, so a report without a valid one cannot
        // be sent.
        if (eventId.isNull()) {
            problem = QStringLiteral("not named by an event identifier");
        } else if (report.size() > CrashEvent::MaximumReportSize) {
            problem = QStringLiteral("larger than %1 bytes").arg(CrashEvent::MaximumReportSize);
        } else {
            // The size was checked before opening; the limit on the read still holds if the file
            // has grown since.
            QFile file(report.filePath());
            if (!file.open(QIODevice::ReadOnly))
                problem = QStringLiteral("unreadable");
            else
                event = CrashEvent::fromReport(file.read(CrashEvent::MaximumReportSize + 1), eventId, program, &problem);
        }
        if (!event) {
            SystemLog::write(QStringLiteral("CrashClient: crash report %1 ignored: %2").arg(name, problem));
            // An unusable report would fail the same way at every start, so it is removed once
            // logged.
            QFile::remove(report.filePath());
            continue;
        }
        Error error;
        // The file goes only after a successful send, so a failed one is tried again at the next
        // start.
        if (transport->send(CrashEnvelope { QStringLiteral("event"), event->eventId, event->toJson() }, &error))
            QFile::remove(report.filePath());
        else
            SystemLog::write(QStringLiteral("CrashClient: crash report %1 not sent (%2); kept for the next start")
                                 .arg(name, error.description));
        // The newest report describes the last run, even if it could not be sent. On equal times
        // the later file name wins, and a report without a valid time is used only if it comes
        // first.
        if (!latest || (event->timestamp.isValid() && event->timestamp >= latest->timestamp))
            latest = event;
    }
    // A report outweighs the marker. With none, "ended" means a normal finish, while "running" or
    // a missing marker, as after a kill or on the first start, leaves the question open.
    const CrashLastRunStatus status = latest        ? CrashLastRunStatus::Crashed
        : marker == "ended"                         ? CrashLastRunStatus::DidNotCrash
                                                    : CrashLastRunStatus::Undetermined;
    // Called on the worker thread, so user interface work has to be passed on. The handler must
    // not call close(), which would wait for this very thread.
    if (handler)
        handler(status, latest);
}
} // namespace

QString CrashClient::reportsFolder()
{
    // An empty path stays empty instead of turning into a folder at the root.
    const QString support = applicationSupportPath();
    return support.isEmpty() ? QString() : support + QStringLiteral("/CrashReports");
}

bool CrashClient::start(const std::function<void(CrashClientOptions &)> &configure)
{
    ClientState &state = client();
    std::lock_guard lock(state.mutex);
    // A second start succeeds without running configure or changing any options.
    if (state.started)
        return true;
    CrashClientOptions options;
    // Runs with the mutex held, so configure must not call back into the client.
    if (configure)
        configure(options);

    const QUrl dsn(options.dsn, QUrl::StrictMode);
    if (!dsn.isValid() || (dsn.scheme() != QLatin1String("https") && dsn.scheme() != QLatin1String("http"))
        || dsn.host().isEmpty()) {
        SystemLog::write(QStringLiteral("CrashClient: the connection string is not an http or https URL; not started"));
        return false;
    }
    Error error;
    const QString support = makeApplicationSupportDirectory(&error);
    const QString folder = support + QStringLiteral("/CrashReports");
    const QString pending = folder + QStringLiteral("/Pending");
    // The empty path is tested first, or the folders would be created at the file system's root.
    // The outer folder comes before the inner one so that each gets its own private mode.
    if (support.isEmpty() || !makePrivateFolder(folder) || !makePrivateFolder(pending)) {
        SystemLog::write(QStringLiteral("CrashClient: no folder for crash reports (%1); not started")
                             .arg(support.isEmpty() ? error.description : folder));
        return false;
    }

    const QByteArray markerPath = QFile::encodeName(folder + QStringLiteral("/LastRun"));
    // Room is needed for the closing zero byte: 4095 bytes fit, 4096 are refused.
    if (size_t(markerPath.size()) >= sizeof state.markerPath) {
        SystemLog::write(QStringLiteral("CrashClient: the crash reports folder's path is too long; not started"));
        return false;
    }
    QByteArray marker;
    {
        QFile file(QString::fromLocal8Bit(markerPath));
        // Read before "running" overwrites it further down. Trimming turns "ended\n" into the word
        // the worker compares; a missing file leaves the marker empty.
        if (file.open(QIODevice::ReadOnly))
            marker = file.read(16).trimmed();
    }

    const QString program = programName();
    const QUuid eventId = QUuid::createUuid();
    const QString current = eventId.toString(QUuid::WithoutBraces) + QStringLiteral(".crash");
    // Composed now, so the handler receives finished bytes. Line breaks inside a value become
    // spaces, because each field takes one line.
    const QByteArray header = "KLCrashReport 1\nEvent: " + eventId.toString(QUuid::WithoutBraces).toLatin1()
        + "\nProgram: " + program.toUtf8().replace('\n', ' ') + "\nEnvironment: "
        + options.environment.toUtf8().replace('\n', ' ') + "\n";
    // With both options off nothing is installed, yet the client still starts and sends older
    // reports.
    if ((options.enableCrashHandler || options.enableUncaughtExceptionReporting)
        && !CrashHandler::install(QFile::encodeName(pending + QLatin1Char('/') + current), header,
            options.enableCrashHandler, options.enableUncaughtExceptionReporting)) {
        SystemLog::write(QStringLiteral("CrashClient: the crash handlers could not be installed; not started"));
        return false;
    }

    // The extra byte copies the terminating zero that QByteArray keeps behind its data.
    std::memcpy(state.markerPath, markerPath.constData(), size_t(markerPath.size()) + 1);
    writeMarker(state.markerPath, "running\n");
    state.markAtExit = true;
    // An exit hook cannot be withdrawn, so a restart after close() reuses the one already
    // registered.
    if (!state.exitHookRegistered)
        state.exitHookRegistered = std::atexit(markEndedAtExit) == 0;

    state.transport = options.transport ? options.transport
                                        : std::make_shared<CrashOutboxTransport>(folder + QStringLiteral("/Outbox"));
    // The thread gets its own copies of the arguments, so it depends neither on these locals nor
    // on the shared state.
    state.worker = std::thread(processLastRun, pending, current, program, marker, options.onLastRunStatus, state.transport);
    state.started = true;
    return true;
}

void CrashClient::close()
{
    ClientState &state = client();
    std::thread worker;
    {
        std::lock_guard lock(state.mutex);
        if (!state.started)
            return;
        CrashHandler::uninstall();
        state.started = false;
        // Drops only the client's reference; the worker holds its own and can finish sending.
        state.transport.reset();
        if (state.markAtExit.exchange(false))
            writeMarker(state.markerPath, "ended\n");
        // Moving the thread out also leaves the member empty for a later start, since assigning
        // over a joinable thread terminates the program.
        worker = std::move(state.worker);
    }
    // Outside the lock: the last-run handler may ask the client how it stands.
    if (worker.joinable())
        worker.join();
}

bool CrashClient::isEnabled()
{
    ClientState &state = client();
    std::lock_guard lock(state.mutex);
    return state.started;
}

bool CrashClient::captureFeedback(const CrashFeedback &feedback)
{
    std::shared_ptr<CrashTransport> transport;
    {
        ClientState &state = client();
        std::lock_guard lock(state.mutex);
        if (!state.started)
            return false;
        // The copy keeps the transport alive if close() runs meanwhile, and sending outside the
        // lock does not hold up other callers.
        transport = state.transport;
    }
    // Feedback is accepted only for a particular event, so one without an identifier is refused
    // before anything is sent.
    if (feedback.associatedEventId.isNull())
        return false;
    // The feedback gets an identifier of its own, separate from that of the event it refers to.
    const QUuid feedbackId = QUuid::createUuid();
    Error error;
    if (transport->send(CrashEnvelope { QStringLiteral("feedback"), feedbackId, feedback.toJson(feedbackId) }, &error))
        return true;
    // Unlike a crash report, failed feedback is not kept here for another try; the caller learns
    // of it from the result.
    SystemLog::write(QStringLiteral("CrashClient: feedback not sent (%1)").arg(error.description));
    return false;
}
