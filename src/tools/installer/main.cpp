// VLInstaller install <archive> <target-bundle> [publicKey] [signature]
// VLInstaller xpc <hostBundleId> <archive> <target> <publicKey> <signature>
//
// install: verifies, unpacks and prepares the update, says on standard error where the
// prepared bundle lies, and exits. xpc: serves one host application over the service
// "<hostBundleId>.velmira-installer", swaps the update in once the host has quit and
// starts it again.

#include "VLCodeSigningVerifier.h"
#include "VLInstallationPipeline.h"
#include "VLInstallationRequest.h"
#include "VLInstallerService.h"

#include "platform/ipc/IpcListener.h"
#include "platform/log/SystemLog.h"
#include "platform/runtime/ProcessSignals.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <unistd.h>

// How long the host may take to quit; a build setting so that test builds can wait less.
#ifndef KL_INSTALLER_HOST_WAIT_SECONDS
#define KL_INSTALLER_HOST_WAIT_SECONDS 30.0
#endif

namespace {
enum ExitCode { Success = 0, Usage = 1, InstallFailed = 2, RunLoopReturned = 3 };

void writeError(const QString &text)
{
    std::fputs(text.toUtf8().constData(), stderr);
    std::fflush(stderr);
}

QString argumentOrEmpty(const QStringList &arguments, qsizetype index)
{
    return index < arguments.size() ? arguments.at(index) : QString();
}
// An empty text stands for none.
QString noneWhenEmpty(const QString &text)
{
    return text.isEmpty() ? QString() : text;
}

// The installation pipeline as the service sees it.
class ServicePipeline : public VLInstallerService::Pipeline
{
public:
    VLInstallationPipeline pipeline;

    void installWithRequest(const VLInstallationRequest &request, ProgressHandler progressHandler,
        CompletionHandler completionHandler) override
    {
        pipeline.installWithRequest(request, std::move(progressHandler), std::move(completionHandler));
    }
    bool performSwapFromPreparedBundle(
        const QString &preparedBundlePath, const QString &targetBundlePath, Error *error) override
    {
        return pipeline.performSwapFromPreparedBundle(preparedBundlePath, targetBundlePath, error);
    }
    void removeOldTrees() override { pipeline.removeOldTrees(); }
};

int runInstall(const QStringList &arguments)
{
    VLInstallationRequest request;
    request.setArchivePath(arguments.at(1));
    request.setTargetBundlePath(arguments.at(2));
    request.setPublicKey(noneWhenEmpty(argumentOrEmpty(arguments, 3)));
    request.setSignature(noneWhenEmpty(argumentOrEmpty(arguments, 4)));

    writeError(QStringLiteral("VLInstaller: running as uid=%1 euid=%2\n").arg(getuid()).arg(geteuid()));

    VLInstallationPipeline pipeline;
    pipeline.setRequireArchiveSignatureBeforeExtraction(geteuid() == 0);

    QEventLoop loop;
    bool succeeded = false;
    QString preparedPath;
    std::optional<Error> failure;
    pipeline.installWithRequest(
        request,
        [](qint64 phase, double value) {
            writeError(QStringLiteral("VLInstaller: phase=%1 progress=%2\n").arg(phase).arg(value, 0, 'f', 2));
        },
        [&](bool success, const QString &path, const std::optional<Error> &error) {
            succeeded = success;
            preparedPath = path;
            failure = error;
            // Queued behind the progress reports sent before it, so they are written first
            // and the result line is last. From any thread, and also when the completion
            // comes before the loop runs.
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
    loop.exec();

    if (succeeded) {
        writeError(QStringLiteral("VLInstaller: SUCCESS - prepared bundle staged at %1\n").arg(preparedPath));
        return Success;
    }
    const QString description = failure && !failure->localizedDescription().isEmpty() ? failure->localizedDescription()
                                                                                      : QStringLiteral("unknown error");
    writeError(QStringLiteral("VLInstaller: FAILED - %1\n").arg(description));
    return InstallFailed;
}

int runService(QCoreApplication &app, const QStringList &arguments)
{
    bool exitRequested = false;
    VLInstallerService::Services services = VLInstallerService::Services::standard();
    services.exitProcess = [&exitRequested](int exitCode) {
        exitRequested = true;
        QCoreApplication::exit(exitCode);
    };
    auto service = VLInstallerService::create(services);
    auto pipeline = std::make_shared<ServicePipeline>();
    pipeline->pipeline.setRequireArchiveSignatureBeforeExtraction(true);
    service->setPipeline(pipeline);

    const QString hostBundleId = arguments.at(1);
    service->setArchivePath(arguments.at(2));
    service->setTargetBundlePath(arguments.at(3));
    service->setPublicKey(noneWhenEmpty(argumentOrEmpty(arguments, 4)));
    service->setSignature(noneWhenEmpty(argumentOrEmpty(arguments, 5)));
    service->setExpectedTeamIdentifier(VLCodeSigningVerifier::teamIdentifierFromMainExecutable().value_or(QString()));
    service->setRequireTeamIdentifierPinning(true);
    service->setHostWait(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::duration<double>(KL_INSTALLER_HOST_WAIT_SECONDS)));

    // Each connection is tested, and its requests and the pipeline run, on a queue of its
    // own, so the main thread stays free for progress reports, the swap and the exit.
    const QString serviceName = hostBundleId + QStringLiteral(".velmira-installer");
    int result = RunLoopReturned;
    {
        IpcListener listener(serviceName);
        // A service run by root serves the console user's application.
        listener.setAllowsOtherUsers(geteuid() == 0);
        listener.setDelegate([service](const std::shared_ptr<IpcConnection> &connection) {
            return service->shouldAcceptNewConnection(connection);
        });
        Error error;
        if (listener.resume(&error)) {
            SystemLog::write(QStringLiteral("VLInstaller: XPC listener running for %1 (uid=%2 euid=%3, pinning=%4)")
                                 .arg(serviceName, QString::number(getuid()), QString::number(geteuid()),
                                     QString::number(service->requireTeamIdentifierPinning() ? 1 : 0)));
            const int code = app.exec();
            if (exitRequested)
                result = code;
        } else {
            SystemLog::write(QStringLiteral("VLInstaller: could not listen for %1: %2")
                                 .arg(serviceName, error.localizedDescription()));
        }
    }
    return result;
}
} // namespace

int main(int argc, char **argv)
{
    ignoreFileSizeLimitSignal();
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromUtf8(argv[i]));
    const QString command = arguments.value(0);
    if (arguments.size() < 3 || (command == QLatin1String("xpc") && arguments.size() < 4)
        || (command != QLatin1String("install") && command != QLatin1String("xpc"))) {
        writeError(QStringLiteral("Usage:\n"
                                  "  VLInstaller install <archive> <target-bundle> [publicKey] [signature]\n"
                                  "  VLInstaller xpc <hostBundleId> <archive> <target> <publicKey> <signature>\n"));
        return Usage;
    }
    QCoreApplication app(argc, argv);
    if (command == QLatin1String("install"))
        return runInstall(arguments);
    return runService(app, arguments);
}
