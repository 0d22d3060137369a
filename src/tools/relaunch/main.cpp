// VLRelaunchTool <parent-pid> <old-app-path> <new-app-path> <should-relaunch>
//
// Waits for the application to quit, puts the prepared bundle in place of the installed
// one and, when asked, starts it again. Everything it says goes to standard error.

#include "platform/launch/ApplicationLauncher.h"
#include "tools/common/VLProcessTerminationWatcher.h"
#include "tools/common/VLFileTree.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {
enum ExitCode { Done = 0, Usage = 1, WaitFailed = 2, ReplacementFailed = 3, RelaunchFailed = 4 };

void say(const QString &text)
{
    std::fputs(text.toUtf8().constData(), stderr);
    std::fflush(stderr);
}

// The replacement in one step: exchange both trees, then remove the old one, which now
// lies at the new bundle's path.
bool replaceAtomically(const QString &oldPath, const QString &newPath, Error *error)
{
    if (!VLFileTree::exchangeItems(oldPath, newPath, error))
        return false;
    VLFileTree::removeTree(newPath);
    return true;
}

// Ends the process at once: a relaunch may still be running on its own thread, and
// nothing of the application object may be torn down under it.
[[noreturn]] void finish(int code)
{
    std::fflush(stderr);
    std::_Exit(code);
}
} // namespace

int main(int argc, char **argv)
{
    if (argc != 5) {
        say(QStringLiteral("Usage: VLRelaunchTool <parent-pid> <old-app-path> <new-app-path> <should-relaunch>\n"));
        return Usage;
    }
    const pid_t parentPid = std::atoi(argv[1]);
    const QString oldPath = QString::fromUtf8(argv[2]);
    const QString newPath = QString::fromUtf8(argv[3]);
    const bool shouldRelaunch = std::strcmp(argv[4], "1") == 0;
    say(QStringLiteral("VLRelaunchTool: Starting with PID=%1, old=%2, new=%3, relaunch=%4\n")
            .arg(QString::number(parentPid), oldPath, newPath, QString::number(shouldRelaunch ? 1 : 0)));
    QCoreApplication app(argc, argv);

    VLProcessTerminationWatcher watcher(parentPid);
    if (!watcher.waitForTerminationIndefinitely()) {
        say(QStringLiteral("VLRelaunchTool: ERROR - Failed to wait for parent process termination\n"));
        return WaitFailed;
    }
    say(QStringLiteral("VLRelaunchTool: Parent process terminated, proceeding with replacement\n"));

    Error error;
    if (replaceAtomically(oldPath, newPath, &error)) {
        say(QStringLiteral("VLRelaunchTool: File replacement successful (atomic)\n"));
    } else {
        say(QStringLiteral("VLRelaunchTool: Atomic replacement failed (%1), using move fallback\n")
                .arg(error.localizedDescription()));
        // Beside the old bundle, so putting it aside and back are renames on one file system.
        const QString parking = QDir(QFileInfo(oldPath).absolutePath())
                                    .filePath(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
        if (!VLFileTree::moveItem(oldPath, parking, &error)) {
            say(QStringLiteral("VLRelaunchTool: FATAL - Failed to move old app: %1\n")
                    .arg(error.localizedDescription()));
            return ReplacementFailed;
        }
        if (!VLFileTree::moveItem(newPath, oldPath, &error)) {
            say(QStringLiteral("VLRelaunchTool: FATAL - Failed to move new app: %1\n")
                    .arg(error.localizedDescription()));
            Error restoreError;
            if (!VLFileTree::moveItem(parking, oldPath, &restoreError))
                say(QStringLiteral("VLRelaunchTool: CRITICAL - Could not move the old app back (%1); it is now at %2\n")
                        .arg(restoreError.localizedDescription(), parking));
            return ReplacementFailed;
        }
        VLFileTree::removeTree(parking);
        say(QStringLiteral("VLRelaunchTool: File replacement successful (move)\n"));
    }

    if (shouldRelaunch) {
        QThread::msleep(300);
        say(QStringLiteral("VLRelaunchTool: Relaunching app at %1\n").arg(oldPath));
        // The launch completes on another thread and hands its outcome to this one.
        std::thread([&app, oldPath] {
            const ApplicationLauncher::Result result = ApplicationLauncher::openApplication(oldPath);
            QMetaObject::invokeMethod(
                &app,
                [result] {
                    if (result.launched()) {
                        say(QStringLiteral("VLRelaunchTool: Relaunch successful, exiting\n"));
                        finish(Done);
                    }
                    say(QStringLiteral("VLRelaunchTool: Relaunch failed: %1\n")
                            .arg(result.error.localizedDescription()));
                    finish(RelaunchFailed);
                },
                Qt::QueuedConnection);
        }).detach();
        QTimer::singleShot(5000, &app, &QCoreApplication::quit);
        app.exec();
    }

    say(QStringLiteral("VLRelaunchTool: Complete, exiting\n"));
    finish(Done);
}
