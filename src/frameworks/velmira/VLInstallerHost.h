#pragma once

#include "tools/installer/protocol/VLInstallerStatusProtocol.h"

#include "platform/runtime/Scheduler.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class IpcConnection;

// Hands a verified download to the installer service: starts VLInstaller in service mode
// for this program, connects to it as its host, asks for the installation and follows
// its reports. Once the update is prepared the host must quit, so that the service can
// swap the new version in and start it.
class VLInstallerHost : public QObject, private VLInstallerStatusProtocol
{
    Q_OBJECT
public:
    struct Launch
    {
        QString installerPath;
        QString hostBundleIdentifier;
        QString archivePath;
        QString targetBundlePath;
        QString publicKey;
        QString signature;
    };
    using Prepared = std::function<void()>;
    using Failed = std::function<void(const QString &message)>;

    // How long the service may take to start listening.
    static constexpr std::chrono::milliseconds ConnectInterval { 100 };
    static constexpr int ConnectAttempts = 100;

    explicit VLInstallerHost(Scheduler *scheduler, QObject *parent = nullptr);
    ~VLInstallerHost() override;

    // onPrepared runs once when the host must quit; onFailed once when the installation
    // will not happen. Neither runs inside this call.
    void start(const Launch &launch, Prepared onPrepared, Failed onFailed);

    static QString serviceNameForHost(const QString &hostBundleIdentifier)
    {
        return hostBundleIdentifier + QStringLiteral(".velmira-installer");
    }

private:
    void tryToConnect(int attemptsLeft);
    void fail(const QString &message);

    void installerDidExtractUpdate() override { }
    void installerDidReportProgress(double) override { }
    void installerDidPrepareUpdate() override;
    void installerDidFinishWithSuccess(bool success, const std::optional<Error> &error) override;

    Scheduler &m_scheduler;
    Launch m_launch;
    Prepared m_onPrepared;
    Failed m_onFailed;
    std::shared_ptr<IpcConnection> m_connection;
    std::optional<Scheduler::TaskId> m_retry;
    qint64 m_installerProcess = 0;
    bool m_prepared = false;
    bool m_done = false;
};
