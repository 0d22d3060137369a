#include "frameworks/crashclient/CrashClient.h"

#include "frameworks/crashclient/CrashFolder.h"
#include "frameworks/crashclient/CrashHandler.h"
#include "frameworks/crashclient/CrashOutboxTransport.h"
#include "platform/files/RegularFile.h"
#include "platform/files/SupportDirectory.h"
#include "platform/log/SystemLog.h"
#include "platform/runtime/Dispatch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>

namespace {
// Limits the work of one start; reports beyond it stay in the folder for the next.
constexpr qsizetype MaximumReportsPerStart = 64;

struct ClientState
{
    std::mutex mutex;
    bool started = false;
    std::shared_ptr<CrashTransport> transport;
    // The last-run work on the thread pool; close waits for it.
    std::shared_future<void> lastRunDone;
    // The reports folder and its Pending folder, held open for the life of the process:
    // the exit hook and the crash handler write there by descriptor, never by a path
    // that could meanwhile lead elsewhere.
    UniqueFd reportsFolder;
    UniqueFd pendingFolder;
    std::atomic<int> markerFolder { -1 };
    // Set only after markerPath is filled. close() and the exit hook both take it with exchange,
    // so just one of them writes the ending.
    std::atomic<bool> markAtExit { false };
    bool exitHookRegistered = false;
};

// Never destroyed: the exit hook and late last-run work may still look at it.
ClientState &client()
{
    static ClientState *state = new ClientState;
    return *state;
}

constexpr const char *MarkerName = "LastRun";

// The run marker: "running" while a started client lives, "ended" after close or a
// normal exit. Plain calls, since the exit hook runs when the rest may be gone.
void writeMarker(int folder, const char *text)
{
    const int fd = ::openat(folder, MarkerName, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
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
        writeMarker(state.markerFolder.load(), "ended\n");
}

QString programName()
{
    // On Linux this link names the running binary, however the program was called.
    const QString executable = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    return QFileInfo(executable).fileName();
}

// A regular file in folder, opened without following a link and without blocking, read
// whole when it holds at most maximumSize bytes. Nothing, with *problem, otherwise.
std::optional<QByteArray> readOwnFile(int folder, const QByteArray &name, qint64 maximumSize, QString *problem)
{
    const UniqueFd fd(::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (!fd.valid() || ::fstat(fd.get(), &status) != 0) {
        *problem = errno == ELOOP ? QStringLiteral("a symbolic link") : QStringLiteral("unreadable");
        return std::nullopt;
    }
    if (!S_ISREG(status.st_mode)) {
        *problem = QStringLiteral("no regular file");
        return std::nullopt;
    }
    if (status.st_size > maximumSize) {
        *problem = QStringLiteral("larger than %1 bytes").arg(maximumSize);
        return std::nullopt;
    }
    Error error;
    const std::optional<QByteArray> data = readAllFromDescriptor(fd.get(), maximumSize, status.st_size, &error);
    if (!data)
        *problem = error.code == EFBIG ? QStringLiteral("larger than %1 bytes").arg(maximumSize)
                                       : QStringLiteral("unreadable");
    return data;
}

// The names of the reports in the held Pending folder, in order.
QList<QByteArray> reportNames(int pending)
{
    QList<QByteArray> names;
    const int listFd = ::openat(pending, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *folder = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!folder) {
        if (listFd >= 0)
            ::close(listFd);
        return names;
    }
    while (const dirent *entry = ::readdir(folder)) {
        const QByteArray name(entry->d_name);
        if (name.endsWith(".crash"))
            names.append(name);
    }
    ::closedir(folder);
    std::sort(names.begin(), names.end());
    return names;
}

// Runs on the thread pool: every report the previous runs left, oldest name first.
void processLastRun(int pending, const QString &current, const QString &program, const QByteArray &marker,
    const std::function<void(CrashLastRunStatus, const std::optional<CrashEvent> &)> &handler,
    const std::shared_ptr<CrashTransport> &transport)
{
    std::optional<CrashEvent> latest;
    qsizetype seen = 0;
    for (const QByteArray &encodedName : reportNames(pending)) {
        const QString name = QFile::decodeName(encodedName);
        if (name == current)
            continue;
        if (++seen > MaximumReportsPerStart)
            break;
        const QUuid eventId = QUuid::fromString(QStringView(name).chopped(6));
        QString problem;
        std::optional<CrashEvent> event;
        if (eventId.isNull()) {
            problem = QStringLiteral("not named by an event identifier");
        } else if (const auto report = readOwnFile(pending, encodedName, CrashEvent::MaximumReportSize, &problem)) {
            event = CrashEvent::fromReport(*report, eventId, program, &problem);
        }
        if (!event) {
            SystemLog::write(QStringLiteral("CrashClient: crash report %1 ignored: %2").arg(name, problem));
            ::unlinkat(pending, encodedName.constData(), 0);
            continue;
        }
        Error error;
        if (transport->send(CrashEnvelope { QStringLiteral("event"), event->eventId, event->toJson() }, &error))
            ::unlinkat(pending, encodedName.constData(), 0);
        else
            SystemLog::write(QStringLiteral("CrashClient: crash report %1 not sent (%2); kept for the next start")
                                 .arg(name, error.description));
        if (!latest || (event->timestamp.isValid() && event->timestamp >= latest->timestamp))
            latest = event;
    }
    const CrashLastRunStatus status = latest        ? CrashLastRunStatus::Crashed
        : marker == "ended"                         ? CrashLastRunStatus::DidNotCrash
                                                    : CrashLastRunStatus::Undetermined;
    if (handler)
        handler(status, latest);
}

// The reports folder and its subfolders, each opened without following a link; a link
// or anything else in the place of one leaves crash reporting off for this start.
struct Folders
{
    UniqueFd reports;
    UniqueFd pending;
    bool usable = false;
};
Folders openFolders(const QString &support, bool withOutbox)
{
    Folders folders;
    const QString reportsPath = support + QStringLiteral("/CrashReports");
    const auto refuse = [](const QString &path, const QString &problem) {
        SystemLog::write(QStringLiteral("CrashClient: no folder for crash reports (%1: %2); not started").arg(path, problem));
    };
    const UniqueFd supportFolder(::open(QFile::encodeName(support).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!supportFolder.valid()) {
        refuse(support, QString::fromLocal8Bit(std::strerror(errno)));
        return folders;
    }
    QString problem;
    folders.reports = openCrashFolder(supportFolder.get(), "CrashReports", &problem);
    if (!folders.reports.valid()) {
        refuse(reportsPath, problem);
        return folders;
    }
    folders.pending = openCrashFolder(folders.reports.get(), "Pending", &problem);
    if (!folders.pending.valid()) {
        refuse(reportsPath + QStringLiteral("/Pending"), problem);
        return folders;
    }
    if (withOutbox && !openCrashFolder(folders.reports.get(), "Outbox", &problem).valid()) {
        refuse(reportsPath + QStringLiteral("/Outbox"), problem);
        return folders;
    }
    folders.usable = true;
    return folders;
}

// The marker of the previous run; anything but a small regular file there is taken away
// (a link is removed itself, never what it names).
QByteArray readMarker(int reports)
{
    QString problem;
    if (const auto marker = readOwnFile(reports, MarkerName, 16, &problem))
        return marker->trimmed();
    struct stat status {};
    if (::fstatat(reports, MarkerName, &status, AT_SYMLINK_NOFOLLOW) == 0) {
        SystemLog::write(QStringLiteral("CrashClient: %1 ignored and removed: %2").arg(QLatin1String(MarkerName), problem));
        ::unlinkat(reports, MarkerName, S_ISDIR(status.st_mode) ? AT_REMOVEDIR : 0);
    }
    return {};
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
    if (state.started)
        return true;
    CrashClientOptions options;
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
    if (support.isEmpty()) {
        SystemLog::write(QStringLiteral("CrashClient: no folder for crash reports (%1); not started").arg(error.description));
        return false;
    }
    Folders folders = openFolders(support, !options.transport);
    if (!folders.usable)
        return false;
    const QString folder = support + QStringLiteral("/CrashReports");
    const QByteArray marker = readMarker(folders.reports.get());

    const QString program = programName();
    const QUuid eventId = QUuid::createUuid();
    const QString current = eventId.toString(QUuid::WithoutBraces) + QStringLiteral(".crash");
    const QByteArray header = "KLCrashReport 1\nEvent: " + eventId.toString(QUuid::WithoutBraces).toLatin1()
        + "\nProgram: " + program.toUtf8().replace('\n', ' ') + "\nEnvironment: "
        + options.environment.toUtf8().replace('\n', ' ') + "\n";
    if ((options.enableCrashHandler || options.enableUncaughtExceptionReporting)
        && !CrashHandler::install(folders.pending.get(), QFile::encodeName(current), header,
            options.enableCrashHandler, options.enableUncaughtExceptionReporting)) {
        SystemLog::write(QStringLiteral("CrashClient: the crash handlers could not be installed; not started"));
        return false;
    }

    // The folders of an earlier start go only now: the exit hook may still use them.
    state.markerFolder = folders.reports.get();
    state.reportsFolder = std::move(folders.reports);
    state.pendingFolder = std::move(folders.pending);
    writeMarker(state.reportsFolder.get(), "running\n");
    state.markAtExit = true;
    if (!state.exitHookRegistered)
        state.exitHookRegistered = std::atexit(markEndedAtExit) == 0;

    state.transport = options.transport ? options.transport
                                        : std::make_shared<CrashOutboxTransport>(folder + QStringLiteral("/Outbox"));
    // On the shared pool like any other background work; close waits for it.
    auto done = std::make_shared<std::promise<void>>();
    state.lastRunDone = done->get_future().share();
    dispatchBackground([done, pending = state.pendingFolder.get(), current, program, marker,
                           handler = options.onLastRunStatus, transport = state.transport] {
        processLastRun(pending, current, program, marker, handler, transport);
        done->set_value();
    });
    state.started = true;
    return true;
}

void CrashClient::close()
{
    ClientState &state = client();
    std::shared_future<void> lastRunDone;
    {
        std::lock_guard lock(state.mutex);
        if (!state.started)
            return;
        CrashHandler::uninstall();
        state.started = false;
        state.transport.reset();
        if (state.markAtExit.exchange(false))
            writeMarker(state.reportsFolder.get(), "ended\n");
        lastRunDone = std::exchange(state.lastRunDone, {});
    }
    // Outside the lock: the last-run handler may ask the client how it stands.
    if (lastRunDone.valid())
        lastRunDone.wait();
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
