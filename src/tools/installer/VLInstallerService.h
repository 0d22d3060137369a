#pragma once

#include "tools/installer/protocol/VLInstallerRequestProtocol.h"
#include "tools/installer/protocol/VLInstallerStatusProtocol.h"

#include "platform/codesign/CodeSigningStatus.h"
#include "platform/codesign/Requirement.h"
#include "platform/ipc/IpcConnection.h"
#include "platform/ipc/IpcProcessIdentity.h"
#include "platform/launch/ApplicationLauncher.h"
#include "platform/runtime/Error.h"
#include "platform/runtime/Scheduler.h"

#include <QString>

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class VLInstallationRequest;

// The installer's service for one host application: accepts connections only from code
// signed by the installer's own team, runs the installation once when the host asks,
// waits for the host to quit, swaps the prepared bundle into place and starts the new
// application for the console user.
//
// A connection is checked once, for the process that made it; every request must then
// come from that very process, still running the code that passed (the kernel names the
// writer of each message), or it is refused and the connection closed.
//
// Threads: each connection's test and requests run on that connection's own queue, where
// the pipeline also runs for the connection that triggered it; progress reports, the
// swap, the relaunch and the exit run on the main thread; the wait for the host runs on
// the global pool.
class VLInstallerService : public VLInstallerRequestProtocol, public std::enable_shared_from_this<VLInstallerService>
{
public:
    static inline const QString &ErrorDomain = VelmiraErrorDomain;
    enum ErrorCode { SwapBeforePrepared = 600, HostDidNotQuit = 601, NoHostProcess = 602 };

    // What the service needs of the installation pipeline.
    class Pipeline
    {
    public:
        using ProgressHandler = std::function<void(qint64 phase, double value)>;
        using CompletionHandler
            = std::function<void(bool success, const QString &preparedBundlePath, const std::optional<Error> &error)>;
        virtual ~Pipeline() = default;
        virtual void installWithRequest(
            const VLInstallationRequest &request, ProgressHandler progressHandler, CompletionHandler completionHandler)
            = 0;
        virtual bool performSwapFromPreparedBundle(
            const QString &preparedBundlePath, const QString &targetBundlePath, Error *error)
            = 0;
        // Waits for what a swap left to remove in the background; called before the exit.
        virtual void removeOldTrees() { }
    };

    // A caller's running code, obtained from its process identifier.
    class GuestCode
    {
    public:
        virtual ~GuestCode() = default;
        virtual codesign::OSStatus checkValidity(const codesign::Requirement &requirement) const = 0;
    };

    // The platform as the service uses it. The defaults are the real ones; tests replace
    // single entries.
    struct Services
    {
        std::function<codesign::OSStatus(pid_t pid, std::unique_ptr<GuestCode> *code)> copyGuestWithProcessIdentifier;
        std::function<bool(pid_t pid, std::chrono::milliseconds timeout)> waitForTermination;
        std::function<uid_t()> consoleUserID;
        std::function<ApplicationLauncher::Result(const QString &bundlePath, std::optional<uid_t> asUser)>
            openApplication;
        std::function<uid_t()> effectiveUserID;
        // Times the pause between relaunch attempts (the service stays synchronous: it
        // sleeps on the clock) and the delayed exit; the main scheduler when null.
        Scheduler *scheduler = nullptr;
        // Ends the process after a successful swap.
        std::function<void(int exitCode)> exitProcess;
        // The process that made a connection, and the writer of a message, as they are now.
        std::function<std::optional<IpcProcessIdentity>(const IpcConnection &connection)> peerIdentity;
        std::function<std::optional<IpcProcessIdentity>(pid_t pid)> processIdentity;

        static Services standard();
    };

    static constexpr std::chrono::milliseconds DefaultHostWait = std::chrono::seconds(30);
    static constexpr int RelaunchAttempts = 5;

    static std::shared_ptr<VLInstallerService> create(Services services = Services::standard());

    // Listener delegate: answers whether to keep the connection, and takes it when so.
    bool shouldAcceptNewConnection(const std::shared_ptr<IpcConnection> &connection);
    // On success `audited` receives the identity of the process that passed.
    bool connectionHasValidTeamIdentifier(
        const std::shared_ptr<IpcConnection> &connection, IpcProcessIdentity *audited = nullptr) const;
    // The host's side of the installation's connection; none when there is no connection.
    std::shared_ptr<VLInstallerStatusProtocol> remoteProxy() const;

    void startInstallationFromHostProcess(qint32 processID) override;
    void waitForHostExitThenSwap(pid_t processID);
    void performSwapAndRelaunch();
    uid_t consoleUserID() const;
    void relaunchAppAtPath(const QString &bundlePath);

    QString expectedTeamIdentifier() const;
    void setExpectedTeamIdentifier(const QString &team);
    bool requireTeamIdentifierPinning() const { return m_requireTeamIdentifierPinning; }
    void setRequireTeamIdentifierPinning(bool pinning) { m_requireTeamIdentifierPinning = pinning; }
    QString archivePath() const;
    void setArchivePath(const QString &path);
    QString targetBundlePath() const;
    void setTargetBundlePath(const QString &path);
    QString publicKey() const;
    void setPublicKey(const QString &key);
    QString signature() const;
    void setSignature(const QString &signature);
    std::shared_ptr<IpcConnection> connection() const;
    void setConnection(const std::shared_ptr<IpcConnection> &connection);
    std::shared_ptr<Pipeline> pipeline() const;
    void setPipeline(const std::shared_ptr<Pipeline> &pipeline);
    QString preparedBundlePath() const;
    bool prepared() const;
    bool installStarted() const { return m_installStarted.load(); }

    // How long the host may take to quit after it was told the update is prepared.
    std::chrono::milliseconds hostWait() const { return m_hostWait; }
    void setHostWait(std::chrono::milliseconds wait) { m_hostWait = wait; }

private:
    explicit VLInstallerService(Services services);
    void receive(
        const std::shared_ptr<IpcConnection> &connection, const IpcProcessIdentity &caller, const IpcMessage &message);
    bool senderIsAuditedCaller(const IpcProcessIdentity &caller, const IpcMessage &message) const;
    void startInstallation(const std::shared_ptr<IpcConnection> &caller, qint32 processID);
    void finishWithError(const Error &error);

    Services m_services;
    mutable std::mutex m_mutex;
    QString m_expectedTeamIdentifier;
    bool m_requireTeamIdentifierPinning = false;
    QString m_archivePath;
    QString m_targetBundlePath;
    QString m_publicKey;
    QString m_signature;
    std::shared_ptr<IpcConnection> m_connection;
    // The connection that triggered the installation: every report goes there.
    std::shared_ptr<IpcConnection> m_installConnection;
    std::shared_ptr<Pipeline> m_pipeline;
    QString m_preparedBundlePath;
    bool m_prepared = false;
    std::atomic<bool> m_installStarted { false };
    std::chrono::milliseconds m_hostWait = DefaultHostWait;
};
