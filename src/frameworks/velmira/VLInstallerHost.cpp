#include "VLInstallerHost.h"

#include "tools/installer/protocol/VLInstallerRequestProtocol.h"

#include "platform/bundle/Localized.h"
#include "platform/ipc/IpcConnection.h"
#include "platform/log/SystemLog.h"
#include "platform/runtime/Dispatch.h"

#include <QPointer>
#include <QProcess>

#include <unistd.h>

VLInstallerHost::VLInstallerHost(Scheduler *scheduler, QObject *parent)
    : QObject(parent)
    , m_scheduler(Scheduler::given(scheduler))
{ }

VLInstallerHost::~VLInstallerHost()
{
    if (m_retry)
        m_scheduler.cancel(*m_retry);
    if (m_connection) {
        // The handlers capture this, so they are removed before invalidate() can trigger one of
        // them on an object being destroyed.
        m_connection->setMessageHandler({});
        m_connection->setInvalidationHandler({});
        m_connection->invalidate();
    }
}

void VLInstallerHost::start(const Launch &launch, Prepared onPrepared, Failed onFailed)
{
    m_launch = launch;
    m_onPrepared = std::move(onPrepared);
    m_onFailed = std::move(onFailed);
    m_prepared = false;
    m_done = false;

    const QStringList arguments { QStringLiteral("xpc"), launch.hostBundleIdentifier, launch.archivePath,
        launch.targetBundlePath, launch.publicKey, launch.signature };
    if (!QProcess::startDetached(launch.installerPath, arguments, QStringLiteral("/"), &m_installerProcess)) {
        SystemLog::write(QStringLiteral("Velmira: could not start the installer at %1").arg(launch.installerPath));
        // start() promises that no callback runs inside it, so the failure is posted to the main
        // thread. The QPointer covers the case that this object is gone by then.
        QPointer<VLInstallerHost> self(this);
        dispatchMain([self] {
            if (self)
                self->fail(KLLocalized(QStringLiteral("The installer could not be started.")));
        });
        return;
    }
    SystemLog::write(QStringLiteral("Velmira: started the installer (pid %1) for %2")
                         .arg(m_installerProcess)
                         .arg(launch.targetBundlePath));
    // The first attempt also waits one interval, giving the new process time to listen. 100
    // attempts at 100 ms allow about ten seconds.
    m_retry = m_scheduler.schedule(
        ConnectInterval, [this] { tryToConnect(ConnectAttempts); }, this);
}

void VLInstallerHost::tryToConnect(int attemptsLeft)
{
    // This task has now run, so its id must not be left for the destructor to cancel.
    m_retry.reset();
    if (m_done)
        return;
    Error error;
    m_connection = IpcConnection::connectToService(serviceNameForHost(m_launch.hostBundleIdentifier), this, &error);
    if (!m_connection) {
        if (attemptsLeft <= 1) {
            SystemLog::write(
                QStringLiteral("Velmira: the installer service did not answer: %1").arg(error.description));
            fail(KLLocalized(QStringLiteral("The installer did not answer.")));
            return;
        }
        m_retry = m_scheduler.schedule(
            ConnectInterval, [this, attemptsLeft] { tryToConnect(attemptsLeft - 1); }, this);
        return;
    }
    m_connection->setMessageHandler([this](const IpcMessage &message) {
        if (!VLInstallerStatusProtocol::dispatch(*this, message))
            SystemLog::write(QStringLiteral("Velmira: unexpected message from the installer: %1").arg(message.method));
    });
    // Both handlers are set before resume() and the request, so that an early reply or disconnect
    // finds them. Once the update is prepared, a lost connection is no longer a failure.
    m_connection->setInvalidationHandler([this] {
        if (!m_prepared)
            fail(KLLocalized(QStringLiteral("The installer ended before the update was ready.")));
    });
    m_connection->resume();
    Error sendError;
    if (!m_connection->send(
            VLInstallerRequestProtocol::startInstallationFromHostProcessMessage(qint32(getpid())), &sendError))
        fail(KLLocalized(QStringLiteral("The installer did not answer.")));
}

void VLInstallerHost::installerDidPrepareUpdate()
{
    if (m_prepared || m_done)
        return;
    m_prepared = true;
    SystemLog::write(QStringLiteral("Velmira: the update is prepared; quitting for the installer"));
    // The callback is moved out before it is called, so it cannot run twice, even if it leads back
    // here.
    if (Prepared prepared = std::exchange(m_onPrepared, {}))
        prepared();
}

void VLInstallerHost::installerDidFinishWithSuccess(bool success, const std::optional<Error> &error)
{
    // Success triggers no callback, but it makes fail() ignore whatever comes later. A failure
    // reported after preparation still reaches onFailed, because m_prepared does not block it.
    if (success) {
        m_done = true;
        return;
    }
    const QString reason = error && !error->localizedDescription().isEmpty()
        ? error->localizedDescription()
        : KLLocalized(QStringLiteral("The update could not be installed."));
    fail(reason);
}

void VLInstallerHost::fail(const QString &message)
{
    if (m_done)
        return;
    m_done = true;
    if (Failed failed = std::exchange(m_onFailed, {}))
        failed(message);
}
