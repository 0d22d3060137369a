#include "VLInstallerService.h"

#include "VLInstallationRequest.h"

#include "platform/codesign/Code.h"
#include "platform/launch/ConsoleUser.h"
#include "platform/log/SystemLog.h"
#include "platform/runtime/Dispatch.h"
#include "tools/common/VLProcessTerminationWatcher.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <unistd.h>

namespace {
void log(const QString &line)
{
    SystemLog::write(line);
}

// Puts the service's own failures into one error domain, so a receiver can tell them by code from
// errors the pipeline passes through.
Error serviceError(qint64 code, const QString &description)
{
    return Error::make(VLInstallerService::ErrorDomain, code, description);
}
Error swapTooEarlyError()
{
    return serviceError(
        VLInstallerService::SwapBeforePrepared, QStringLiteral("Swap requested before bundle was prepared"));
}
Error hostDidNotQuitError()
{
    return serviceError(VLInstallerService::HostDidNotQuit,
        QStringLiteral("The application did not quit; the update was not applied."));
}
Error noHostProcessError()
{
    return serviceError(
        VLInstallerService::NoHostProcess, QStringLiteral("Could not identify the requesting application."));
}

// Holds the code object of a live process behind the GuestCode interface, so the connection check
// depends on no concrete code signing class and Services can supply another one.
class RunningGuestCode : public VLInstallerService::GuestCode
{
public:
    codesign::Code code;
    codesign::OSStatus checkValidity(const codesign::Requirement &requirement) const override
    {
        return code.checkValidity(codesign::kSecCSDefaultFlags, &requirement);
    }
};

// Sends the status calls over one connection. A report to a host that has gone is
// dropped silently; any other failed send is logged and dropped.
class StatusProxy : public VLInstallerStatusProtocol
{
public:
    // The proxy shares ownership of the connection, so the object outlives a send even when the
    // invalidation handler drops the service's own reference meanwhile.
    explicit StatusProxy(std::shared_ptr<IpcConnection> connection)
        : m_connection(std::move(connection))
    { }
    void installerDidExtractUpdate() override { send(installerDidExtractUpdateMessage()); }
    void installerDidReportProgress(double progress) override { send(installerDidReportProgressMessage(progress)); }
    void installerDidPrepareUpdate() override { send(installerDidPrepareUpdateMessage()); }
    void installerDidFinishWithSuccess(bool success, const std::optional<Error> &error) override
    {
        send(installerDidFinishWithSuccessMessage(success, error));
    }

private:
    // Failures end here because the status calls return nothing: an installation goes on whether
    // or not its host can still be told about it.
    void send(const IpcMessage &message)
    {
        Error error;
        if (m_connection->send(message, &error))
            return;
        // Whether the host is gone is decided by the connection as it sends, under the lock
        // its invalidation takes: no report can fall between a look at the connection and
        // the send, whichever thread sees the host go first.
        const bool hostGone = error.domain == IpcConnection::ErrorDomain
            && (error.code == IpcConnection::ConnectionInvalid || error.code == IpcConnection::PeerClosed);
        // The domain is compared along with the code, since the same number in another domain
        // means a different failure, and that one is logged.
        if (!hostGone)
            log(QStringLiteral("VLInstaller: remote proxy error: %1").arg(error.localizedDescription()));
    }
    std::shared_ptr<IpcConnection> m_connection;
};
} // namespace

VLInstallerService::Services VLInstallerService::Services::standard()
{
    Services services;
    services.copyGuestWithProcessIdentifier = [](pid_t pid, std::unique_ptr<GuestCode> *code) {
        auto guest = std::make_unique<RunningGuestCode>();
        const codesign::OSStatus status
            = codesign::Code::copyGuestWithProcessIdentifier(pid, codesign::kSecCSDefaultFlags, &guest->code);
        if (status == codesign::errSecSuccess)
            *code = std::move(guest);
        return status;
    };
    services.waitForTermination = [](pid_t pid, std::chrono::milliseconds timeout) {
        VLProcessTerminationWatcher watcher(pid);
        return watcher.waitForTerminationWithTimeout(std::chrono::duration<double>(timeout).count());
    };
    services.consoleUserID = [] { return ConsoleUser().userId(); };
    services.openApplication = [](const QString &bundlePath, std::optional<uid_t> asUser) {
        return ApplicationLauncher::openApplication(bundlePath, asUser);
    };
    services.effectiveUserID = [] { return geteuid(); };
    services.exitProcess = [](int exitCode) { QCoreApplication::exit(exitCode); };
    services.peerIdentity = [](const IpcConnection &connection) { return connection.peerIdentity(); };
    services.processIdentity = [](pid_t pid) { return IpcProcessIdentity::read(pid); };
    return services;
}

// The service has to be owned by a shared_ptr, because its handlers reach it through
// weak_from_this(). On an object without such an owner every lock() would give null and the
// handlers would do nothing.
std::shared_ptr<VLInstallerService> VLInstallerService::create(Services services)
{
    return std::shared_ptr<VLInstallerService>(new VLInstallerService(std::move(services)));
}

VLInstallerService::VLInstallerService(Services services)
    : m_services(std::move(services))
{ }

// Decides whether the process at the other end is signed by the expected team. Every failing step
// returns false, and audited is written only on success, so a caller must not use it after a
// refusal.
bool VLInstallerService::connectionHasValidTeamIdentifier(
    const std::shared_ptr<IpcConnection> &connection, IpcProcessIdentity *audited) const
{
    // The team is read once and kept, so the emptiness test and the requirement text below see the
    // same value even if the setter runs meanwhile.
    const QString team = expectedTeamIdentifier();
    if (team.isEmpty()) {
        log(QStringLiteral("VLInstaller: SECURITY - rejecting connection; no Team ID to pin (release build)"));
        return false;
    }
    // The process the kernel recorded as the peer, with what it runs: read before the
    // check and again after it, so that the code checked is what that process still runs.
    const std::optional<IpcProcessIdentity> before
        = connection ? m_services.peerIdentity(*connection) : std::optional<IpcProcessIdentity>();
    // A null connection or an unreadable peer takes the error status without any lookup, which
    // also ensures that connection and before can be dereferenced further down.
    std::unique_ptr<GuestCode> code;
    const codesign::OSStatus copyStatus
        = before ? m_services.copyGuestWithProcessIdentifier(before->pid, &code) : codesign::errSecCSNoSuchCode;
    // Both the status and the pointer are tested, as a replaced service entry could report success
    // without supplying a code object.
    if (copyStatus != codesign::errSecSuccess || !code) {
        log(QStringLiteral("VLInstaller: Could not copy peer code: %1").arg(copyStatus));
        return false;
    }
    // Both halves of the requirement must hold: the certificate chain leads to Apple, and the
    // organizational unit of the signing certificate equals the team. The first half is what gives
    // the unit its meaning, since anyone can write a team name into a certificate of their own.
    codesign::Requirement requirement;
    // Quoted as a literal, so no team text can change the requirement's structure.
    const QString text = QStringLiteral("anchor apple generic and certificate leaf[subject.OU] = ")
        + codesign::Requirement::quoted(team);
    if (codesign::Requirement::createWithString(text, codesign::kSecCSDefaultFlags, &requirement)
        != codesign::errSecSuccess)
        return false;
    const codesign::OSStatus checkStatus = code->checkValidity(requirement);
    if (checkStatus != codesign::errSecSuccess) {
        log(QStringLiteral("VLInstaller: Peer failed Team ID requirement: %1").arg(checkStatus));
        return false;
    }
    // Two optionals are compared, so a peer that can no longer be read differs from the earlier
    // reading and is refused like one that changed.
    if (m_services.peerIdentity(*connection) != before) {
        log(QStringLiteral("VLInstaller: SECURITY - peer PID %1 changed while its code was checked; refusing")
                .arg(before->pid));
        return false;
    }
    if (audited)
        *audited = *before;
    return true;
}

// Checks the peer, then installs both handlers and records the connection before resume(), so that
// the first message finds everything in place. A refused connection is left without handlers and
// is not resumed here.
bool VLInstallerService::shouldAcceptNewConnection(const std::shared_ptr<IpcConnection> &connection)
{
    IpcProcessIdentity caller;
    if (!connectionHasValidTeamIdentifier(connection, &caller))
        return false;
    // The handlers hold weak references only: the connection keeps its handlers, so a strong
    // reference to it inside one would form a cycle and it would never be freed.
    std::weak_ptr<VLInstallerService> weakService = weak_from_this();
    std::weak_ptr<IpcConnection> weakConnection = connection;
    // The identity that passed the check is copied into the handler, which ties each later message
    // to this connection's own check and not to that of a newer one.
    connection->setMessageHandler([weakService, weakConnection, caller](const IpcMessage &message) {
        auto service = weakService.lock();
        auto connection = weakConnection.lock();
        if (service && connection)
            service->receive(connection, caller, message);
    });
    connection->setInvalidationHandler([weakService, weakConnection] {
        auto service = weakService.lock();
        if (!service)
            return;
        const auto closed = weakConnection.lock();
        std::lock_guard lock(service->m_mutex);
        // A later connection may have taken the place already; only this one is cleared.
        if (service->m_connection && service->m_connection == closed)
            service->m_connection.reset();
        // Reports of the installation are not rerouted to another connection.
        if (service->m_installConnection && service->m_installConnection == closed)
            service->m_installConnection.reset();
    });
    // This replaces an earlier connection as the receiver of status calls, as long as no
    // installation has started.
    setConnection(connection);
    connection->resume();
    return true;
}

namespace {
// The request protocol as one connection's messages reach it: the caller travels with
// the call, so concurrent connections never see each other's.
class CallFromConnection : public VLInstallerRequestProtocol
{
public:
    CallFromConnection(std::function<void(qint32)> start)
        : m_start(std::move(start))
    { }
    void startInstallationFromHostProcess(qint32 processID) override { m_start(processID); }

private:
    std::function<void(qint32)> m_start;
};
} // namespace

// Confirms for each message that it comes from the process that was checked. If the check was made
// for PID 700, a message from PID 701 fails the first test, and one from 700 after it has exec'd
// another program fails the second.
bool VLInstallerService::senderIsAuditedCaller(const IpcProcessIdentity &caller, const IpcMessage &message) const
{
    const pid_t sender = message.sender.pid;
    if (sender != caller.pid) {
        log(QStringLiteral("VLInstaller: SECURITY - refusing a request from PID %1; the connection was checked for "
                           "PID %2")
                .arg(sender)
                .arg(caller.pid));
        return false;
    }
    // Its identifier given to another process, or another program exec'd: not what passed.
    if (m_services.processIdentity(sender) != caller) {
        log(QStringLiteral("VLInstaller: SECURITY - refusing a request from PID %1; it no longer runs the code that "
                           "was checked")
                .arg(sender));
        return false;
    }
    return true;
}

// A message from the wrong sender closes the connection, whereas a malformed one from the right
// sender is dropped and the connection stays open.
void VLInstallerService::receive(
    const std::shared_ptr<IpcConnection> &connection, const IpcProcessIdentity &caller, const IpcMessage &message)
{
    if (!senderIsAuditedCaller(caller, message)) {
        connection->invalidate();
        return;
    }
    // The lambda may capture the connection by reference because dispatch() makes the call before
    // it returns, while the argument is still alive.
    CallFromConnection call([this, &connection](qint32 processID) { startInstallation(connection, processID); });
    VLInstallerRequestProtocol::dispatch(call, message);
}

// Callers fetch a new proxy for every report and must test it for null, so each report goes by the
// state of the connections at that moment.
std::shared_ptr<VLInstallerStatusProtocol> VLInstallerService::remoteProxy() const
{
    // The started flag and m_installConnection are set under this same lock, so a report cannot
    // see the flag set while the connection still belongs to the time before the start.
    std::lock_guard lock(m_mutex);
    // Once started, the installation reports only to the connection that triggered it.
    const auto connection = m_installStarted.load() ? m_installConnection : m_connection;
    // A closed connection counts as none: what is sent to it is dropped, not an error.
    if (!connection || !connection->isValid())
        return nullptr;
    // The validity test above is only a snapshot; a connection that closes after it is dealt with
    // in the proxy's send().
    return std::make_shared<StatusProxy>(connection);
}

void VLInstallerService::finishWithError(const Error &error)
{
    if (auto proxy = remoteProxy())
        proxy->installerDidFinishWithSuccess(false, error);
}

// A direct call carries no connection of its own, so the one accepted last stands for the caller.
// Messages arrive through receive() instead, which passes the connection they came on.
void VLInstallerService::startInstallationFromHostProcess(qint32 processID)
{
    startInstallation(connection(), processID);
}

// Starts the one installation for the given connection. The process to wait for is taken from the
// connection's credentials; processID serves only for a log line. If the host reports 400 and the
// connection says 412, the wait is for 412.
void VLInstallerService::startInstallation(const std::shared_ptr<IpcConnection> &caller, qint32 processID)
{
    // An early exit for the usual duplicate. It does not settle a race; the exchange under the
    // lock below does.
    if (installStarted()) {
        log(QStringLiteral("VLInstaller: install already started; ignoring duplicate trigger"));
        return;
    }
    // Zero stands for a missing connection and falls under the same refusal as an invalid PID. The
    // refusal comes before the started flag is set, so a later trigger can still succeed.
    const pid_t hostPID = caller ? caller->peerCredentials().pid : 0;
    if (hostPID <= 0) {
        log(QStringLiteral("VLInstaller: SECURITY - could not derive host PID from connection; refusing"));
        finishWithError(noHostProcessError());
        return;
    }
    if (processID > 0 && processID != hostPID)
        log(QStringLiteral("VLInstaller: note - caller-reported PID %1 differs from audited PID %2; using audited")
                .arg(processID)
                .arg(hostPID));

    VLInstallationRequest request;
    std::shared_ptr<Pipeline> pipeline;
    {
        std::lock_guard lock(m_mutex);
        // Test and set in one step: two triggers racing here start one installation.
        if (m_installStarted.exchange(true)) {
            log(QStringLiteral("VLInstaller: install already started; ignoring duplicate trigger"));
            return;
        }
        // The inputs are copied together with the flag, so the pass works on one consistent set
        // and later setter calls do not alter its request.
        m_installConnection = caller;
        request.setArchivePath(m_archivePath);
        request.setTargetBundlePath(m_targetBundlePath);
        request.setPublicKey(m_publicKey);
        request.setSignature(m_signature);
        pipeline = m_pipeline;
    }
    log(QStringLiteral("VLInstaller: startInstallation (uid=%1 euid=%2) hostPID=%3 target=%4")
            .arg(QString::number(getuid()), QString::number(geteuid()), QString::number(hostPID),
                request.targetBundlePath()));
    if (!pipeline)
        return;

    std::weak_ptr<VLInstallerService> weak = weak_from_this();
    // The lock has been released by now because both handlers take m_mutex themselves, the
    // progress handler through remoteProxy().
    pipeline->installWithRequest(
        request,
        [weak](qint64 phase, double value) {
            auto service = weak.lock();
            if (!service)
                return;
            auto proxy = service->remoteProxy();
            if (!proxy)
                return;
            // Phase 0 at 0.5 sends the progress alone, at 0.6 the extraction message and then the
            // progress; another phase at 0.9 sends the progress alone.
            if (phase == 0 && value >= 0.6)
                proxy->installerDidExtractUpdate();
            proxy->installerDidReportProgress(value);
        },
        [weak, hostPID](bool success, const QString &preparedPath, const std::optional<Error> &error) {
            auto service = weak.lock();
            if (!service)
                return;
            if (!success) {
                // The pipeline's error as it is; none stays none.
                if (auto proxy = service->remoteProxy())
                    proxy->installerDidFinishWithSuccess(false, error);
                return;
            }
            {
                // Path and flag change under one lock, so performSwapAndRelaunch() cannot see the
                // flag without the path that belongs to it.
                std::lock_guard lock(service->m_mutex);
                service->m_preparedBundlePath = preparedPath;
                service->m_prepared = true;
            }
            if (auto proxy = service->remoteProxy())
                proxy->installerDidPrepareUpdate();
            // The host is told that the update is prepared before this wait begins, since the swap
            // depends on that same host quitting.
            service->waitForHostExitThenSwap(hostPID);
        });
}

void VLInstallerService::waitForHostExitThenSwap(pid_t processID)
{
    if (processID <= 0) {
        log(QStringLiteral("VLInstaller: SECURITY - refusing swap without a valid host PID"));
        finishWithError(noHostProcessError());
        return;
    }
    std::weak_ptr<VLInstallerService> weak = weak_from_this();
    const auto waitForTermination = m_services.waitForTermination;
    const std::chrono::milliseconds timeout = m_hostWait;
    dispatchBackground([weak, waitForTermination, processID, timeout] {
        const bool terminated = waitForTermination(processID, timeout);
        if (terminated) {
            log(QStringLiteral("VLInstaller: host PID %1 terminated; performing swap").arg(processID));
            dispatchMain([weak] {
                if (auto service = weak.lock())
                    service->performSwapAndRelaunch();
            });
        } else {
            log(QStringLiteral("VLInstaller: host PID %1 did not terminate within timeout; aborting swap")
                    .arg(processID));
            dispatchMain([weak] {
                if (auto service = weak.lock())
                    service->finishWithError(hostDidNotQuitError());
            });
        }
    });
}

// Applies the prepared bundle, reopens the application, reports and schedules the exit, in that
// order. It relies on the host having ended, which waitForHostExitThenSwap() establishes before
// calling it.
void VLInstallerService::performSwapAndRelaunch()
{
    QString prepared;
    QString target;
    bool isPrepared = false;
    std::shared_ptr<Pipeline> pipeline;
    {
        // All four values are read under one lock and then used without it, so the file work of
        // the swap does not block status calls or setters.
        std::lock_guard lock(m_mutex);
        prepared = m_preparedBundlePath;
        target = m_targetBundlePath;
        isPrepared = m_prepared;
        pipeline = m_pipeline;
    }
    if (!isPrepared || prepared.isEmpty() || target.isEmpty() || !pipeline) {
        finishWithError(swapTooEarlyError());
        return;
    }
    Error error;
    // On failure the function ends here with the pipeline's own error: nothing is relaunched and
    // no exit is scheduled.
    if (!pipeline->performSwapFromPreparedBundle(prepared, target, &error)) {
        finishWithError(error);
        return;
    }
    // The old tree is still being removed; the relaunch does not wait for it, the exit does.
    relaunchAppAtPath(target);
    // Success speaks of the swap alone. The relaunch returns no result, so a failed one shows only
    // in the log.
    if (auto proxy = remoteProxy())
        proxy->installerDidFinishWithSuccess(true, std::nullopt);
    const auto exitProcess = m_services.exitProcess;
    // The task owns the pipeline and a copy of the exit function, so it works even if the service
    // is gone by then. removeOldTrees() must come first, since an ending process would cut the
    // background removal short.
    Scheduler::given(m_services.scheduler).schedule(std::chrono::milliseconds(500), [exitProcess, pipeline] {
        pipeline->removeOldTrees();
        exitProcess(0);
    });
}

uid_t VLInstallerService::consoleUserID() const
{
    return m_services.consoleUserID();
}

// Opens the application as the console user, trying again after a failure. With console user 501
// it is opened as 501; with none and an effective user of 501 it is opened without a user switch;
// with none and root it is skipped.
void VLInstallerService::relaunchAppAtPath(const QString &bundlePath)
{
    const uid_t consoleUser = consoleUserID();
    // With no console user the application would be opened by our own user; as root that
    // would put the user's application under root.
    if (consoleUser == 0 && m_services.effectiveUserID() == 0) {
        log(QStringLiteral("VLInstaller: relaunch skipped; it would start %1 as root").arg(bundlePath));
        return;
    }
    const std::optional<uid_t> asUser = consoleUser != 0 ? std::optional<uid_t>(consoleUser) : std::nullopt;
    for (int attempt = 1; attempt <= RelaunchAttempts; ++attempt) {
        const ApplicationLauncher::Result result = m_services.openApplication(bundlePath, asUser);
        if (result.launched()) {
            // The last path component, also when the path ends in a separator.
            log(QStringLiteral("VLInstaller: Relaunched %1 (console uid=%2, attempt %3)")
                    .arg(QFileInfo(QDir::cleanPath(bundlePath)).fileName(), QString::number(consoleUser),
                        QString::number(attempt)));
            return;
        }
        // A spawn failure is logged on each attempt with its error text, while a failed open is
        // logged here only if another attempt follows; the last one is covered by the final
        // message.
        if (result.outcome == ApplicationLauncher::Outcome::CouldNotSpawn)
            log(QStringLiteral("VLInstaller: Warning - could not spawn relaunch (attempt %1/%2): %3")
                    .arg(QString::number(attempt), QString::number(RelaunchAttempts),
                        result.error.localizedDescription()));
        else if (attempt < RelaunchAttempts)
            log(QStringLiteral("VLInstaller: relaunch attempt %1/%2 failed (open exit %3); retrying")
                    .arg(QString::number(attempt), QString::number(RelaunchAttempts), QString::number(result.status)));
        if (attempt == RelaunchAttempts) {
            log(QStringLiteral("VLInstaller: ERROR - could not relaunch app at %1 after %2 attempts")
                    .arg(bundlePath, QString::number(RelaunchAttempts)));
            return;
        }
        // The pause falls only between attempts, so three attempts would pause twice, 600 ms in
        // all. It blocks the calling thread, which is the main thread after a normal wait.
        Scheduler::given(m_services.scheduler).clock().sleepFor(std::chrono::milliseconds(300));
    }
}

// Like the other getters it returns a copy made under the lock, so the caller's value stays intact
// when a setter runs on another thread.
QString VLInstallerService::expectedTeamIdentifier() const
{
    std::lock_guard lock(m_mutex);
    return m_expectedTeamIdentifier;
}
// A new team counts from the next connection check; connections already accepted are not checked
// against it again.
void VLInstallerService::setExpectedTeamIdentifier(const QString &team)
{
    std::lock_guard lock(m_mutex);
    m_expectedTeamIdentifier = team;
}
QString VLInstallerService::archivePath() const
{
    std::lock_guard lock(m_mutex);
    return m_archivePath;
}
void VLInstallerService::setArchivePath(const QString &path)
{
    std::lock_guard lock(m_mutex);
    m_archivePath = path;
}
QString VLInstallerService::targetBundlePath() const
{
    std::lock_guard lock(m_mutex);
    return m_targetBundlePath;
}
// The swap reads this path again after the host has quit, so it must stay the same from the start
// of the installation until then.
void VLInstallerService::setTargetBundlePath(const QString &path)
{
    std::lock_guard lock(m_mutex);
    m_targetBundlePath = path;
}
QString VLInstallerService::publicKey() const
{
    std::lock_guard lock(m_mutex);
    return m_publicKey;
}
void VLInstallerService::setPublicKey(const QString &key)
{
    std::lock_guard lock(m_mutex);
    m_publicKey = key;
}
QString VLInstallerService::signature() const
{
    std::lock_guard lock(m_mutex);
    return m_signature;
}
void VLInstallerService::setSignature(const QString &signature)
{
    std::lock_guard lock(m_mutex);
    m_signature = signature;
}
// The returned pointer keeps the connection object alive for the caller even if the invalidation
// handler clears the member right afterwards.
std::shared_ptr<IpcConnection> VLInstallerService::connection() const
{
    std::lock_guard lock(m_mutex);
    return m_connection;
}
void VLInstallerService::setConnection(const std::shared_ptr<IpcConnection> &connection)
{
    std::lock_guard lock(m_mutex);
    m_connection = connection;
}
std::shared_ptr<VLInstallerService::Pipeline> VLInstallerService::pipeline() const
{
    std::lock_guard lock(m_mutex);
    return m_pipeline;
}
// The swap asks for the pipeline anew, so the object that prepared the bundle must stay set until
// then: it holds the target folder opened during the pass.
void VLInstallerService::setPipeline(const std::shared_ptr<Pipeline> &pipeline)
{
    std::lock_guard lock(m_mutex);
    m_pipeline = pipeline;
}
// The path has meaning only once prepared() is true. Two separate getter calls lock twice, so code
// that needs a matching pair reads both members under one lock, as the swap does.
QString VLInstallerService::preparedBundlePath() const
{
    std::lock_guard lock(m_mutex);
    return m_preparedBundlePath;
}
bool VLInstallerService::prepared() const
{
    std::lock_guard lock(m_mutex);
    return m_prepared;
}
