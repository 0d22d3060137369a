#include "tools/installer/VLInstallationRequest.h"
#include "tools/installer/VLInstallerService.h"

#include "platform/ipc/IpcListener.h"
#include "platform/ipc/IpcQueue.h"
#include "platform/ipc/IpcServicePath.h"
#include "platform/log/SystemLog.h"
#include "platform/runtime/SharedService.h"
#include "support/RawSocket.h"
#include "support/runtime/ManualScheduler.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <optional>

namespace {
// The listener and the clients must use the same name, since this is how connectHost() finds the
// service.
const QString ServiceName = QStringLiteral("com.example.Host.velmira-installer");
const QString Team = QStringLiteral("TEAM1");

// A pipeline that replays a scripted pass: progress reports through the main thread, as
// the real one hands them over, then the completion on the calling thread.
class ScriptedPipeline : public VLInstallerService::Pipeline
{
public:
    struct Report
    {
        qint64 phase;
        double value;
    };
    // The default pass crosses three phases. The service is expected to send its extract notice
    // between 0.05 and 0.6, while the phase is still 0.
    QList<Report> reports { { 0, 0.0 }, { 0, 0.05 }, { 0, 0.6 }, { 1, 0.7 }, { 2, 0.94 } };
    bool succeeds = true;
    // Handed over when succeeds is false. Reset it to play a failure that comes without an error.
    std::optional<Error> failure = Error::make(QStringLiteral("Velmira"), 4, QStringLiteral("Failed to extract zip"));
    bool swapSucceeds = true;
    Error swapFailure = Error::make(QStringLiteral("Velmira"), 302, QStringLiteral("The update failed"));
    // Runs in the swap, before its answer (main thread).
    std::function<void()> duringSwap;

    // Guards requests and swaps, which are filled on the thread that calls the pipeline. Tests
    // read the lists directly once they have waited for the pass to get that far.
    std::mutex mutex;
    QList<VLInstallationRequest> requests;
    QList<QPair<QString, QString>> swaps;

    void installWithRequest(
        const VLInstallationRequest &request, ProgressHandler progress, CompletionHandler completion) override
    {
        {
            // The lock is held just for the append. The handlers called below run service code,
            // which must not find it taken.
            std::lock_guard lock(mutex);
            requests.append(request);
        }
        // Queued calls keep the reports in order among themselves, but they run when the main
        // thread gets to them. The completion below doesn't wait for that, so it can overtake some
        // or all of the progress.
        for (const Report &report : reports)
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [progress, report] { progress(report.phase, report.value); },
                Qt::QueuedConnection);
        if (succeeds)
            completion(true, QStringLiteral("/work/Velmira_Extract_1/New.app"), std::nullopt);
        else
            completion(false, QString(), failure);
    }
    bool performSwapFromPreparedBundle(const QString &prepared, const QString &target, Error *error) override
    {
        // Runs before the lock is taken and before the swap is recorded, so a test that sees the
        // swap in the list knows that this hook has finished.
        if (duringSwap)
            duringSwap();
        std::lock_guard lock(mutex);
        swaps.append({ prepared, target });
        // The attempt is recorded even when it fails. The error is written on failure alone, and
        // then only if the caller passed somewhere to put it.
        if (!swapSucceeds && error)
            *error = swapFailure;
        return swapSucceeds;
    }
    int requestCount()
    {
        std::lock_guard lock(mutex);
        return int(requests.size());
    }
};

class FakeGuestCode : public VLInstallerService::GuestCode
{
public:
    codesign::OSStatus status = codesign::errSecSuccess;
    // Points to a string of the fixture, because the service owns the guest object and a test
    // can't ask it afterwards.
    QString *seenRequirement = nullptr;
    codesign::OSStatus checkValidity(const codesign::Requirement &requirement) const override
    {
        if (seenRequirement)
            *seenRequirement = requirement.text();
        return status;
    }
};

// The host application's side: records every report as a short line.
class RecordingHost : public VLInstallerStatusProtocol
{
public:
    QStringList events;
    std::optional<Error> finalError;

    void installerDidExtractUpdate() override { events.append(QStringLiteral("extract")); }
    void installerDidReportProgress(double progress) override
    {
        // Two fixed decimals make the value comparable as text: 0.6 becomes "progress 0.60".
        events.append(QStringLiteral("progress %1").arg(progress, 0, 'f', 2));
    }
    void installerDidPrepareUpdate() override { events.append(QStringLiteral("prepare")); }
    void installerDidFinishWithSuccess(bool success, const std::optional<Error> &error) override
    {
        // A failure without an error is recorded as "finish no -1", so it can be told from one
        // with a code.
        events.append(
            success ? QStringLiteral("finish yes") : QStringLiteral("finish no %1").arg(error ? error->code : -1));
        // Holds the error of the latest finish report. If several arrive, the earlier ones survive
        // just as codes in events.
        finalError = error;
    }
    bool finished() const { return !events.filter(QStringLiteral("finish")).isEmpty(); }
};

class InstallerServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_socketDirectory.isValid());
        chmod(QFile::encodeName(m_socketDirectory.path()).constData(), 0700);
        m_socketFolder.emplace(std::make_shared<IpcServicePath>(m_socketDirectory.path()));
        const auto standard = VLInstallerService::Services::standard();
        services.peerIdentity = standard.peerIdentity;
        services.processIdentity = standard.processIdentity;

        services.copyGuestWithProcessIdentifier
            = [this](pid_t pid, std::unique_ptr<VLInstallerService::GuestCode> *code) {
                  copiedPids.append(pid);
                  if (copyStatus != codesign::errSecSuccess)
                      return copyStatus;
                  auto guest = std::make_unique<FakeGuestCode>();
                  guest->status = checkStatus;
                  guest->seenRequirement = &seenRequirement;
                  *code = std::move(guest);
                  return codesign::errSecSuccess;
              };
        services.waitForTermination = [this](pid_t pid, std::chrono::milliseconds timeout) {
            std::lock_guard lock(m_waitMutex);
            waits.append({ pid, timeout });
            return hostQuits;
        };
        services.consoleUserID = [this] { return consoleUser; };
        services.openApplication = [this](const QString &path, std::optional<uid_t> asUser) {
            launches.append({ path, asUser });
            return launchResults.isEmpty()
                ? ApplicationLauncher::Result { ApplicationLauncher::Outcome::Launched, 0, {} }
                : launchResults.takeFirst();
        };
        services.effectiveUserID = [this] { return effectiveUser; };
        services.exitProcess = [this](int code) { exitCodes.append(code); };
    }
    void TearDown() override
    {
        m_hosts.clear();
        m_listener.reset();
        m_service.reset();
        m_socketFolder.reset();
    }

    void startService()
    {
        m_service = VLInstallerService::create(services);
        // The service is fully set up before the listener starts, so the first connection already
        // finds a team to check against and a pipeline to run. No signature is set, and a test
        // expects it to arrive as null.
        m_service->setExpectedTeamIdentifier(Team);
        m_service->setArchivePath(QStringLiteral("/downloads/Update.zip"));
        m_service->setTargetBundlePath(QStringLiteral("/Applications/Host.app"));
        m_service->setPublicKey(QStringLiteral("KEY"));
        m_service->setPipeline(pipeline);
        m_listener = std::make_unique<IpcListener>(ServiceName);
        auto service = m_service;
        m_listener->setDelegate([service](const std::shared_ptr<IpcConnection> &connection) {
            return service->shouldAcceptNewConnection(connection);
        });
        Error error;
        ASSERT_TRUE(m_listener->resume(&error)) << error.description.toStdString();
    }

    struct Host
    {
        std::shared_ptr<IpcConnection> connection;
        RecordingHost reports;
        bool invalidated = false;
    };
    Host &connectHost()
    {
        auto host = std::make_unique<Host>();
        host->connection = IpcConnection::connectToService(ServiceName, &m_mainQueue);
        EXPECT_TRUE(host->connection);
        Host *raw = host.get();
        host->connection->setMessageHandler([raw](const IpcMessage &message) {
            EXPECT_TRUE(VLInstallerStatusProtocol::dispatch(raw->reports, message));
        });
        host->connection->setInvalidationHandler([raw] { raw->invalidated = true; });
        host->connection->resume();
        m_hosts.push_back(std::move(host));
        return *m_hosts.back();
    }
    void trigger(Host &host, qint32 pid)
    {
        ASSERT_TRUE(host.connection->send(VLInstallerRequestProtocol::startInstallationFromHostProcessMessage(pid)));
    }
    // Returns once everything queued so far on the queue of a connection of the service
    // has run.
    void drainQueue(const std::shared_ptr<IpcConnection> &connection)
    {
        auto reached = std::make_shared<std::atomic<bool>>(false);
        connection->queue()->async([reached] { *reached = true; });
        ASSERT_TRUE(waitUntil([&] { return reached->load(); }, std::chrono::milliseconds(5000)));
    }
    bool waitForLog(const QString &line)
    {
        return waitUntil([&] { return log.contains(line); }, std::chrono::milliseconds(5000));
    }

    VLInstallerService::Services services;
    std::shared_ptr<ScriptedPipeline> pipeline = std::make_shared<ScriptedPipeline>();
    codesign::OSStatus copyStatus = codesign::errSecSuccess;
    codesign::OSStatus checkStatus = codesign::errSecSuccess;
    QString seenRequirement;
    QList<pid_t> copiedPids;
    bool hostQuits = true;
    std::mutex m_waitMutex;
    QList<QPair<pid_t, std::chrono::milliseconds>> waits;
    uid_t consoleUser = 501;
    uid_t effectiveUser = 0;
    QList<ApplicationLauncher::Result> launchResults;
    QList<QPair<QString, std::optional<uid_t>>> launches;
    QList<int> exitCodes;
    SystemLogCapture log;

    std::shared_ptr<VLInstallerService> m_service;

    // A raw client socket of the service, shared with any child forked after it.
    int rawClient()
    {
        const int fd = connectRawUnixSocket(m_listener->socketPath());
        EXPECT_GE(fd, 0);
        return fd;
    }

private:
    QTemporaryDir m_socketDirectory;
    std::optional<ScopedOverride<IpcServicePath>> m_socketFolder;
    QObject m_mainQueue;
    std::unique_ptr<IpcListener> m_listener;
    std::vector<std::unique_ptr<Host>> m_hosts;
};
} // namespace

TEST_F(InstallerServiceTest, CallerMustBeSignedByTheInstallersTeam)
{
    const struct
    {
        const char *name;
        QString team;
        codesign::OSStatus copy;
        codesign::OSStatus check;
        bool accepted;
        QString logLine;
    } rows[] = {
        { "same team", Team, 0, 0, true, QString() },
        { "own team unknown", QString(), 0, 0, false,
            QStringLiteral("VLInstaller: SECURITY - rejecting connection; no Team ID to pin (release build)") },
        { "peer code unavailable", Team, codesign::errSecCSNoSuchCode, 0, false,
            QStringLiteral("VLInstaller: Could not copy peer code: -67065") },
        { "other team", Team, 0, codesign::errSecCSReqFailed, false,
            QStringLiteral("VLInstaller: Peer failed Team ID requirement: -67050") },
        { "unsigned peer", Team, 0, codesign::errSecCSUnsigned, false,
            QStringLiteral("VLInstaller: Peer failed Team ID requirement: -67062") },
    };
    startService();
    for (const auto &row : rows) {
        log.clear();
        copyStatus = row.copy;
        checkStatus = row.check;
        m_service->setExpectedTeamIdentifier(row.team);
        Host &host = connectHost();
        if (row.accepted) {
            ASSERT_TRUE(waitUntil([&] { return m_service->connection() != nullptr; }, std::chrono::milliseconds(5000))) << row.name;
            EXPECT_EQ(
                seenRequirement, QStringLiteral("anchor apple generic and certificate leaf[subject.OU] = \"TEAM1\""));
            EXPECT_EQ(copiedPids.last(), getpid()) << "the peer is named by the kernel";
            EXPECT_FALSE(host.invalidated);
        } else {
            EXPECT_TRUE(waitUntil([&] { return host.invalidated; }, std::chrono::milliseconds(5000))) << row.name;
            EXPECT_TRUE(log.contains(row.logLine))
                << row.name << ": " << log.lines().join(QLatin1Char('|')).toStdString();
        }
    }
    EXPECT_FALSE(m_service->installStarted());
}

// What runs in the process that connected is read before and after its code is checked.
TEST_F(InstallerServiceTest, TheCallerMustStayTheSameProcessThroughItsCheck)
{
    const IpcProcessIdentity self = *IpcProcessIdentity::read(getpid());
    IpcProcessIdentity execd = self;
    ++execd.inode;
    const struct
    {
        const char *name;
        QList<std::optional<IpcProcessIdentity>> reads;
        QString logLine;
    } rows[] = {
        { "gone before its check", { std::nullopt }, QStringLiteral("VLInstaller: Could not copy peer code: -67065") },
        { "another program exec'd during its check", { self, execd },
            QStringLiteral("VLInstaller: SECURITY - peer PID %1 changed while its code was checked; refusing")
                .arg(getpid()) },
        { "gone during its check", { self, std::nullopt },
            QStringLiteral("VLInstaller: SECURITY - peer PID %1 changed while its code was checked; refusing")
                .arg(getpid()) },
    };
    std::mutex mutex;
    QList<std::optional<IpcProcessIdentity>> reads;
    services.peerIdentity = [&](const IpcConnection &) {
        std::lock_guard lock(mutex);
        return reads.isEmpty() ? std::optional<IpcProcessIdentity>() : reads.takeFirst();
    };
    startService();
    for (const auto &row : rows) {
        log.clear();
        {
            std::lock_guard lock(mutex);
            reads = row.reads;
        }
        Host &host = connectHost();
        EXPECT_TRUE(waitUntil([&] { return host.invalidated; }, std::chrono::milliseconds(5000))) << row.name;
        EXPECT_EQ(log.lines(), QStringList { row.logLine }) << row.name;
        EXPECT_FALSE(m_service->connection()) << row.name;
    }
}

// The kernel names the writer of every request: it must be the process that passed the
// check, still running what was checked. Otherwise the request is refused and the
// connection closed; nothing starts.
TEST_F(InstallerServiceTest, RequestsMustComeFromTheCheckedProcessStillRunningItsCode)
{
    std::mutex mutex;
    std::function<IpcProcessIdentity(IpcProcessIdentity)> changeWriter;
    services.processIdentity = [&](pid_t pid) {
        auto identity = IpcProcessIdentity::read(pid);
        std::lock_guard lock(mutex);
        if (identity && changeWriter)
            identity = changeWriter(*identity);
        return identity;
    };
    startService();
    const QString stale = QStringLiteral(
        "VLInstaller: SECURITY - refusing a request from PID %1; it no longer runs the code that was checked")
                              .arg(getpid());
    const struct
    {
        const char *name;
        std::function<IpcProcessIdentity(IpcProcessIdentity)> change;
        QString logLine;
    } rows[] = {
        { "another program exec'd since",
            [](IpcProcessIdentity identity) {
                ++identity.inode;
                return identity;
            },
            stale },
        { "its identifier given to a later process",
            [](IpcProcessIdentity identity) {
                ++identity.startTime;
                return identity;
            },
            stale },
    };
    for (const auto &row : rows) {
        log.clear();
        {
            std::lock_guard lock(mutex);
            changeWriter = row.change;
        }
        Host &host = connectHost();
        trigger(host, 0);
        EXPECT_TRUE(waitUntil([&] { return host.invalidated; }, std::chrono::milliseconds(5000))) << row.name;
        EXPECT_EQ(log.lines(), QStringList { row.logLine }) << row.name;
        EXPECT_TRUE(host.reports.events.isEmpty()) << row.name;
    }
    {
        std::lock_guard lock(mutex);
        changeWriter = nullptr;
    }

    // Another process writing on the connection that was checked for this one.
    log.clear();
    const int fd = rawClient();
    ASSERT_TRUE(waitUntil([&] { return m_service->connection() != nullptr; }, std::chrono::milliseconds(5000)));
    const QByteArray frame = VLInstallerRequestProtocol::startInstallationFromHostProcessMessage(0).toFrame();
    const pid_t child = fork();
    if (child == 0)
        _exit(::send(fd, frame.constData(), frame.size(), MSG_NOSIGNAL) == frame.size() ? 0 : 1);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    pollfd readable { fd, POLLIN, 0 };
    char byte;
    EXPECT_TRUE(poll(&readable, 1, 5000) == 1 && recv(fd, &byte, 1, MSG_DONTWAIT) == 0) << "the service closed it";
    ::close(fd);
    EXPECT_EQ(log.lines(),
        QStringList { QStringLiteral(
            "VLInstaller: SECURITY - refusing a request from PID %1; the connection was checked for PID %2")
                          .arg(child)
                          .arg(getpid()) });

    EXPECT_FALSE(m_service->installStarted());
    EXPECT_EQ(pipeline->requestCount(), 0);
    // The checked process itself still gets its installation (and stays, so it ends here).
    hostQuits = false;
    Host &host = connectHost();
    trigger(host, 0);
    EXPECT_TRUE(waitUntil([&] { return host.reports.finished(); }, std::chrono::milliseconds(5000)));
    EXPECT_EQ(pipeline->requestCount(), 1);
}

TEST_F(InstallerServiceTest, PreparedUpdateIsSwappedRelaunchedAndTheProcessEnds)
{
    startService();
    Host &host = connectHost();
    trigger(host, 0);
    ASSERT_TRUE(waitUntil([&] { return host.reports.finished() && !exitCodes.isEmpty(); }, std::chrono::milliseconds(5000)))
        << host.reports.events.join(QLatin1Char(',')).toStdString();

    ASSERT_EQ(pipeline->requestCount(), 1);
    const VLInstallationRequest &request = pipeline->requests.first();
    EXPECT_EQ(request.archivePath(), QStringLiteral("/downloads/Update.zip"));
    EXPECT_EQ(request.targetBundlePath(), QStringLiteral("/Applications/Host.app"));
    EXPECT_EQ(request.publicKey(), QStringLiteral("KEY"));
    EXPECT_TRUE(request.signature().isNull());

    // The prepare notice travels from the pipeline's thread, the progress through the
    // main thread, so only their own orders are fixed.
    QStringList progress = host.reports.events;
    progress.removeAll(QStringLiteral("prepare"));
    EXPECT_EQ(progress,
        (QStringList { QStringLiteral("progress 0.00"), QStringLiteral("progress 0.05"), QStringLiteral("extract"),
            QStringLiteral("progress 0.60"), QStringLiteral("progress 0.70"), QStringLiteral("progress 0.94"),
            QStringLiteral("finish yes") }));
    EXPECT_EQ(host.reports.events.count(QStringLiteral("prepare")), 1);
    EXPECT_FALSE(host.reports.finalError);

    ASSERT_EQ(waits.size(), 1);
    EXPECT_EQ(waits[0].first, getpid());
    EXPECT_EQ(waits[0].second, std::chrono::seconds(30));
    ASSERT_EQ(pipeline->swaps.size(), 1);
    EXPECT_EQ(pipeline->swaps[0].first, QStringLiteral("/work/Velmira_Extract_1/New.app"));
    EXPECT_EQ(pipeline->swaps[0].second, QStringLiteral("/Applications/Host.app"));
    ASSERT_EQ(launches.size(), 1);
    EXPECT_EQ(launches[0].second, std::optional<uid_t>(501));
    EXPECT_EQ(exitCodes, QList<int> { 0 });
    EXPECT_TRUE(m_service->prepared());
    EXPECT_TRUE(log.contains(QStringLiteral("VLInstaller: Relaunched Host.app (console uid=501, attempt 1)")));
    EXPECT_TRUE(log.contains(QStringLiteral("VLInstaller: host PID %1 terminated; performing swap").arg(getpid())));
    EXPECT_TRUE(log.lines().filter(QStringLiteral("differs from audited")).isEmpty());
}

TEST_F(InstallerServiceTest, OnlyTheFirstTriggerCountsAndTheKernelsPidWins)
{
    hostQuits = false;
    startService();
    Host &first = connectHost();
    trigger(first, 99999);
    ASSERT_TRUE(waitForLog(
        QStringLiteral("VLInstaller: note - caller-reported PID 99999 differs from audited PID %1; using audited")
            .arg(getpid())));
    ASSERT_TRUE(waitUntil([&] { return first.reports.finished(); }, std::chrono::milliseconds(5000)));

    // Again on the same connection, and from a second connection that took its place.
    log.clear();
    trigger(first, 0);
    Host &second = connectHost();
    trigger(second, 0);
    ASSERT_TRUE(waitUntil(
        [&] {
            return log.lines().count(QStringLiteral("VLInstaller: install already started; ignoring duplicate trigger"))
                == 2;
        }, std::chrono::milliseconds(5000)));
    EXPECT_EQ(pipeline->requestCount(), 1);

    // The host outlived the wait: 601, nothing swapped, nothing relaunched, no exit.
    EXPECT_EQ(first.reports.events.last(), QStringLiteral("finish no 601"));
    EXPECT_EQ(first.reports.finalError->description,
        QStringLiteral("The application did not quit; the update was not applied."));
    EXPECT_TRUE(pipeline->swaps.isEmpty());
    EXPECT_TRUE(launches.isEmpty());
    EXPECT_TRUE(exitCodes.isEmpty());
    EXPECT_TRUE(second.reports.events.isEmpty()) << "reports belong to the connection that triggered: "
                                                 << second.reports.events.join(QLatin1Char(',')).toStdString();
}

TEST_F(InstallerServiceTest, FailuresAreReportedOnceAndTheProcessStays)
{
    const struct
    {
        const char *name;
        bool pipelineSucceeds;
        bool swapSucceeds;
        // Nothing: the failure comes without an error, and the host gets none either.
        std::optional<qint64> code;
        QString description;
    } rows[] = {
        { "pipeline error passes through", false, true, 4, QStringLiteral("Failed to extract zip") },
        { "pipeline failure without an error", false, true, std::nullopt, QString() },
        { "swap error passes through", true, false, 302, QStringLiteral("The update failed") },
    };
    for (const auto &row : rows) {
        TearDown();
        SetUp();
        pipeline->succeeds = row.pipelineSucceeds;
        pipeline->swapSucceeds = row.swapSucceeds;
        if (!row.code)
            pipeline->failure.reset();
        startService();
        Host &host = connectHost();
        trigger(host, 0);
        ASSERT_TRUE(waitUntil([&] { return host.reports.finished(); }, std::chrono::milliseconds(5000))) << row.name;
        ASSERT_EQ(host.reports.finalError.has_value(), row.code.has_value()) << row.name;
        if (row.code) {
            EXPECT_EQ(host.reports.finalError->code, *row.code) << row.name;
            EXPECT_EQ(host.reports.finalError->description, row.description) << row.name;
        }
        EXPECT_EQ(host.reports.events.filter(QStringLiteral("finish")).size(), 1) << row.name;
        EXPECT_TRUE(launches.isEmpty()) << row.name;
        EXPECT_TRUE(exitCodes.isEmpty()) << row.name;
        EXPECT_TRUE(m_service->installStarted()) << row.name;
    }
}

TEST_F(InstallerServiceTest, RefusesWithoutAHostOrBeforeThePreparation)
{
    startService();
    // No connection at all: nothing to audit.
    m_service->startInstallationFromHostProcess(1234);
    EXPECT_TRUE(
        log.contains(QStringLiteral("VLInstaller: SECURITY - could not derive host PID from connection; refusing")));
    EXPECT_FALSE(m_service->installStarted());
    EXPECT_EQ(pipeline->requestCount(), 0);

    Host &host = connectHost();
    ASSERT_TRUE(waitUntil([&] { return m_service->connection() != nullptr; }, std::chrono::milliseconds(5000)));
    m_service->waitForHostExitThenSwap(0);
    EXPECT_TRUE(log.contains(QStringLiteral("VLInstaller: SECURITY - refusing swap without a valid host PID")));
    m_service->performSwapAndRelaunch();
    ASSERT_TRUE(waitUntil([&] { return host.reports.events.size() == 2; }, std::chrono::milliseconds(5000)));
    EXPECT_EQ(host.reports.events, (QStringList { QStringLiteral("finish no 602"), QStringLiteral("finish no 600") }));
    EXPECT_EQ(host.reports.finalError->description, QStringLiteral("Swap requested before bundle was prepared"));
    EXPECT_TRUE(pipeline->swaps.isEmpty());
}

TEST_F(InstallerServiceTest, ReportsAfterTheHostHasGoneAreDropped)
{
    // The host quits after the prepare notice, as it is asked to; the wait ends only once
    // the service has seen its connection close.
    std::atomic<bool> hostGone { false };
    services.waitForTermination = [&hostGone](pid_t, std::chrono::milliseconds) {
        return waitUntil([&hostGone] { return hostGone.load(); }, std::chrono::seconds(5));
    };
    startService();
    Host &host = connectHost();
    trigger(host, 0);
    ASSERT_TRUE(waitUntil([&] { return host.reports.events.contains(QStringLiteral("prepare")); }, std::chrono::milliseconds(5000)));
    const auto hostOnServer = m_service->connection();
    ASSERT_TRUE(hostOnServer);
    Host &later = connectHost();
    ASSERT_TRUE(waitUntil([&] { return m_service->connection() != hostOnServer; }, std::chrono::milliseconds(5000)));
    host.connection->invalidate();
    ASSERT_TRUE(waitUntil([&] { return !hostOnServer->isValid(); }, std::chrono::milliseconds(5000)));
    drainQueue(hostOnServer);
    hostGone = true;

    ASSERT_TRUE(waitUntil([&] { return !exitCodes.isEmpty(); }, std::chrono::milliseconds(5000)));
    EXPECT_EQ(exitCodes, QList<int> { 0 });
    EXPECT_EQ(pipeline->swaps.size(), 1);
    EXPECT_TRUE(log.lines().filter(QStringLiteral("remote proxy error")).isEmpty())
        << log.lines().join(QLatin1Char('|')).toStdString();
    drainQueue(m_service->connection());
    QCoreApplication::processEvents();
    EXPECT_TRUE(later.reports.events.isEmpty()) << later.reports.events.join(QLatin1Char(',')).toStdString();
}

// The host quits while the failed swap is being reported: whichever of the service's
// threads sees the connection close first, the report is dropped without a word.
TEST_F(InstallerServiceTest, AFailureReportRacingTheHostsExitIsDroppedSilently)
{
    constexpr int Rounds = 60;
    for (int round = 0; round < Rounds; ++round) {
        TearDown();
        SetUp();
        pipeline = std::make_shared<ScriptedPipeline>();
        pipeline->swapSucceeds = false;
        startService();
        Host &host = connectHost();
        pipeline->duringSwap = [&host] { host.connection->invalidate(); };
        trigger(host, 0);
        ASSERT_TRUE(waitUntil([&] { return pipeline->swaps.size() == 1 && !m_service->connection(); }, std::chrono::milliseconds(5000)))
            << round;
        ASSERT_TRUE(log.lines().filter(QStringLiteral("remote proxy error")).isEmpty())
            << "round " << round << ": " << log.lines().join(QLatin1Char('|')).toStdString();
        EXPECT_FALSE(host.reports.finished()) << round;
    }
}

TEST_F(InstallerServiceTest, ClosingAnEarlierConnectionKeepsTheLaterOne)
{
    startService();
    Host &first = connectHost();
    ASSERT_TRUE(waitUntil([&] { return m_service->connection() != nullptr; }, std::chrono::milliseconds(5000)));
    const auto firstOnServer = m_service->connection();
    Host &second = connectHost();
    ASSERT_TRUE(waitUntil([&] { return m_service->connection() != firstOnServer; }, std::chrono::milliseconds(5000)));
    const auto secondOnServer = m_service->connection();

    first.connection->invalidate();
    ASSERT_TRUE(waitUntil([&] { return !firstOnServer->isValid(); }, std::chrono::milliseconds(5000)));
    drainQueue(firstOnServer);
    EXPECT_EQ(m_service->connection(), secondOnServer);

    second.connection->invalidate();
    EXPECT_TRUE(waitUntil([&] { return m_service->connection() == nullptr; }, std::chrono::milliseconds(5000)));
    EXPECT_FALSE(m_service->remoteProxy());
}

TEST_F(InstallerServiceTest, RelaunchAttempts)
{
    using Outcome = ApplicationLauncher::Outcome;
    // The exit code appears in the log of a failed launch, while a launch that could not be
    // spawned is logged with its error text. Both lead to another attempt.
    const ApplicationLauncher::Result failed { Outcome::Failed, 13,
        Error::make(QStringLiteral("L"), 13, QStringLiteral("denied")) };
    const ApplicationLauncher::Result unspawnable { Outcome::CouldNotSpawn, 1,
        Error::make(QStringLiteral("L"), 1, QStringLiteral("no bundle")) };
    const ApplicationLauncher::Result launched { Outcome::Launched, 0, {} };
    const struct
    {
        const char *name;
        uid_t consoleUser;
        uid_t effectiveUser;
        QList<ApplicationLauncher::Result> results;
        int expectedAttempts;
        // Nothing means that the launcher is called without switching user. It is also the value
        // in the skipped row, where there is no launch to compare.
        std::optional<uid_t> asUser;
        QStringList expectedLog;
        // Rows that don't give a path use this one. The last row adds a separator: the log must
        // still say Host.app, while the launcher gets the path as it was given.
        QString bundlePath = QStringLiteral("/Applications/Host.app");
    } rows[] = {
        { "second attempt succeeds", 501, 0, { failed, launched }, 2, 501,
            { QStringLiteral("VLInstaller: relaunch attempt 1/5 failed (open exit 13); retrying"),
                QStringLiteral("VLInstaller: Relaunched Host.app (console uid=501, attempt 2)") } },
        { "every attempt fails", 501, 0, { failed, failed, failed, failed, failed }, 5, 501,
            { QStringLiteral("VLInstaller: relaunch attempt 1/5 failed (open exit 13); retrying"),
                QStringLiteral("VLInstaller: relaunch attempt 2/5 failed (open exit 13); retrying"),
                QStringLiteral("VLInstaller: relaunch attempt 3/5 failed (open exit 13); retrying"),
                QStringLiteral("VLInstaller: relaunch attempt 4/5 failed (open exit 13); retrying"),
                QStringLiteral(
                    "VLInstaller: ERROR - could not relaunch app at /Applications/Host.app after 5 attempts") } },
        { "nothing can be spawned", 501, 0, { unspawnable, unspawnable, unspawnable, unspawnable, unspawnable }, 5, 501,
            { QStringLiteral("VLInstaller: Warning - could not spawn relaunch (attempt 1/5): no bundle"),
                QStringLiteral("VLInstaller: Warning - could not spawn relaunch (attempt 2/5): no bundle"),
                QStringLiteral("VLInstaller: Warning - could not spawn relaunch (attempt 3/5): no bundle"),
                QStringLiteral("VLInstaller: Warning - could not spawn relaunch (attempt 4/5): no bundle"),
                QStringLiteral("VLInstaller: Warning - could not spawn relaunch (attempt 5/5): no bundle"),
                QStringLiteral(
                    "VLInstaller: ERROR - could not relaunch app at /Applications/Host.app after 5 attempts") } },
        { "no console user, run by a user: opened as that user", 0, 1000, { launched }, 1, std::nullopt,
            { QStringLiteral("VLInstaller: Relaunched Host.app (console uid=0, attempt 1)") } },
        { "no console user, run by root: skipped", 0, 0, {}, 0, std::nullopt,
            { QStringLiteral("VLInstaller: relaunch skipped; it would start /Applications/Host.app as root") } },
        { "target given with a trailing separator", 501, 0, { launched }, 1, 501,
            { QStringLiteral("VLInstaller: Relaunched Host.app (console uid=501, attempt 1)") },
            QStringLiteral("/Applications/Host.app/") },
    };
    for (const auto &row : rows) {
        consoleUser = row.consoleUser;
        effectiveUser = row.effectiveUser;
        launchResults = row.results;
        launches.clear();
        log.clear();
        // Records the pauses instead of sleeping, so five attempts take no real time. It is
        // declared before the service that uses it and so outlives it.
        ManualScheduler scheduler;
        services.scheduler = &scheduler;
        auto service = VLInstallerService::create(services);
        service->relaunchAppAtPath(row.bundlePath);
        EXPECT_EQ(launches.size(), row.expectedAttempts) << row.name;
        // 300 ms between attempts, none after the last.
        EXPECT_EQ(
            scheduler.manualClock().slept(), std::chrono::milliseconds(300) * std::max(row.expectedAttempts - 1, 0))
            << row.name;
        for (const auto &launch : launches) {
            EXPECT_EQ(launch.first, row.bundlePath) << row.name;
            EXPECT_EQ(launch.second, row.asUser) << row.name;
        }
        EXPECT_EQ(log.lines(), row.expectedLog) << row.name;
    }
}

TEST(InstallationRequest, CodingKeepsStringsOnly)
{
    VLInstallationRequest request;
    request.setArchivePath(QStringLiteral("/a.zip"));
    request.setTargetBundlePath(QStringLiteral("/b.app"));
    request.setSignature(QStringLiteral("sig"));
    QCborMap coder;
    request.encodeWithCoder(coder);
    // Three strings were set but four keys are written: the missing public key is stored as null.
    // A key left out would read as undefined, which isNull() doesn't accept.
    EXPECT_EQ(coder.keys().size(), 4);
    EXPECT_TRUE(coder.value(QStringLiteral("publicKey")).isNull());
    EXPECT_EQ(VLInstallationRequest::initWithCoder(coder), request);

    // Replaces the path with a number. Decoding turns the wrong type into a null string and keeps
    // the other fields, rather than refusing the whole request.
    coder.insert(QStringLiteral("archivePath"), 42);
    const VLInstallationRequest decoded = VLInstallationRequest::initWithCoder(coder);
    EXPECT_TRUE(decoded.archivePath().isNull());
    EXPECT_EQ(decoded.signature(), QStringLiteral("sig"));
    // Checked when the test is compiled, so a change of this answer breaks the build instead of a
    // run.
    static_assert(VLInstallationRequest::supportsSecureCoding());
}
