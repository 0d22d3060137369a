#include "tools/relaunch/VLRelaunchTool.h"

#include "platform/launch/ApplicationLauncher.h"
#include "tools/common/VLBundleReplacement.h"
#include "tools/common/VLProcessTerminationWatcher.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QUuid>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

const QString VLRelaunchTool::UsageText
    = QStringLiteral("Usage: VLRelaunchTool <parent-pid> <old-app-path> <new-app-path> <should-relaunch>\n");

namespace {

void say(const QString &text)
{
    std::fputs(text.toUtf8().constData(), stderr);
    std::fflush(stderr);
}

// An absolute path without ".", "..", doubled or trailing separators, so that the folder
// holding the bundle is the one its last component names ("X.app/" is X.app beside its
// siblings, not a folder inside it). An empty path stays empty and names nothing.
QString normalized(const QString &path)
{
    // Without the test for empty, an empty path would resolve to the current directory, and the
    // replacement would act on that.
    return path.isEmpty() ? path : QDir::cleanPath(QDir::current().absoluteFilePath(path));
}

} // namespace

std::optional<VLRelaunchTool::Arguments> VLRelaunchTool::parseArguments(int argc, const char *const *argv)
{
    // The count includes the program name, so four arguments make five.
    if (argc != 5)
        return std::nullopt;
    Arguments arguments;
    arguments.parentPid = std::atoi(argv[1]);
    arguments.oldPath = QString::fromUtf8(argv[2]);
    arguments.newPath = QString::fromUtf8(argv[3]);
    arguments.shouldRelaunch = std::strcmp(argv[4], "1") == 0;
    return arguments;
}

VLRelaunchTool::VLRelaunchTool(Arguments arguments, Scheduler *scheduler)
    : m_arguments(std::move(arguments))
    , m_scheduler(scheduler)
{ }

int VLRelaunchTool::run()
{
    say(QStringLiteral("VLRelaunchTool: Starting with PID=%1, old=%2, new=%3, relaunch=%4\n")
            .arg(QString::number(m_arguments.parentPid), m_arguments.oldPath, m_arguments.newPath,
                QString::number(m_arguments.shouldRelaunch ? 1 : 0)));

    // Nothing on disk is touched until this wait succeeds, so a failed wait leaves both bundles as
    // they were.
    VLProcessTerminationWatcher watcher(m_arguments.parentPid);
    if (!watcher.waitForTerminationIndefinitely()) {
        say(QStringLiteral("VLRelaunchTool: ERROR - Failed to wait for parent process termination\n"));
        return WaitFailed;
    }
    say(QStringLiteral("VLRelaunchTool: Parent process terminated, proceeding with replacement\n"));

    if (!replace())
        return ReplacementFailed;
    // When the launch reports its outcome in time, finish() ends the process inside this call.
    // Control comes back only after the time limit has stopped the event loop, and the result is
    // then Done, as it is when no relaunch was asked for.
    if (m_arguments.shouldRelaunch)
        relaunch();
    say(QStringLiteral("VLRelaunchTool: Complete, exiting\n"));
    return Done;
}

bool VLRelaunchTool::replace()
{
    const QString oldPath = normalized(m_arguments.oldPath);
    const QString newPath = normalized(m_arguments.newPath);
    // Beside the old bundle, so putting it aside and back are renames on one file system.
    const QString parking = QDir(QFileInfo(oldPath).absolutePath())
                                .filePath(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    using Outcome = VLBundleReplacement::Outcome;
    const VLBundleReplacement::Result result = VLBundleReplacement::replace(oldPath, newPath, parking);
    // Handled ahead of the rest because the messages below speak of a failed exchange and a move,
    // while here nothing was replaced.
    if (result.outcome == Outcome::Overlapping) {
        say(QStringLiteral("VLRelaunchTool: FATAL - Old and new app are the same item, or one lies inside the other "
                           "(old=%1, new=%2); nothing was replaced\n")
                .arg(oldPath, newPath));
        return false;
    }
    // Covers the exchange and the move alike, since both leave an old tree to delete. It starts
    // here so that the deletion overlaps with the relaunch instead of delaying it.
    if (result.succeeded())
        m_oldTreeRemoval.start({ result.replacedTreePath });
    if (result.outcome == Outcome::Exchanged) {
        say(QStringLiteral("VLRelaunchTool: File replacement successful (atomic)\n"));
        return true;
    }
    say(QStringLiteral("VLRelaunchTool: Atomic replacement failed (%1), using move fallback\n")
            .arg(result.exchangeError.localizedDescription()));
    // Exchanged and Overlapping have already returned above. They are listed so that the switch
    // names each outcome without a default, which lets a compiler warn when a new one is added.
    switch (result.outcome) {
    case Outcome::Exchanged:
    case Outcome::Moved:
        say(QStringLiteral("VLRelaunchTool: File replacement successful (move)\n"));
        return true;
    case Outcome::Overlapping:
        return false;
    case Outcome::OldNotMoved:
        say(QStringLiteral("VLRelaunchTool: FATAL - Failed to move old app: %1\n")
                .arg(result.moveError.localizedDescription()));
        return false;
    // In both cases the new app did not get into place; they differ in where the old one is. When
    // it could not be moved back it still lies under the random parking name, so the message has
    // to give that path.
    case Outcome::NewNotMovedRestored:
    case Outcome::NewNotMovedNotRestored:
        say(QStringLiteral("VLRelaunchTool: FATAL - Failed to move new app: %1\n")
                .arg(result.moveError.localizedDescription()));
        if (result.outcome == Outcome::NewNotMovedNotRestored)
            say(QStringLiteral("VLRelaunchTool: CRITICAL - Could not move the old app back (%1); it is now at %2\n")
                    .arg(result.restoreError.localizedDescription(), parking));
        return false;
    }
    return false;
}

void VLRelaunchTool::relaunch()
{
    Scheduler &scheduler = Scheduler::given(m_scheduler);
    scheduler.clock().sleepFor(std::chrono::milliseconds(300));
    const QString oldPath = normalized(m_arguments.oldPath);
    say(QStringLiteral("VLRelaunchTool: Relaunching app at %1\n").arg(oldPath));
    // The launch completes on another thread and hands its outcome to this one. That
    // thread is our own and detached, not one of the shared pool's: a launch that hangs
    // past the give-up below would hold the pool, and with it the end of the process,
    // which finish() ends at once without waiting for it.
    QCoreApplication *app = QCoreApplication::instance();
    // The thread gets its own copy of the path, but borrows the tool and the application object.
    // It is detached, so nothing joins it, and both must stay alive until the process ends.
    std::thread([this, app, oldPath] {
        const ApplicationLauncher::Result result = ApplicationLauncher::openApplication(oldPath);
        // Queued to the application object, so the outcome is handled on the thread that runs the
        // event loop, the one that also started the tree removal. An outcome that arrives before
        // exec() waits in the queue.
        QMetaObject::invokeMethod(
            app,
            [this, result] {
                // finish() does not return, so the failure lines below need no else.
                if (result.launched()) {
                    say(QStringLiteral("VLRelaunchTool: Relaunch successful, exiting\n"));
                    finish(Done);
                }
                say(QStringLiteral("VLRelaunchTool: Relaunch failed: %1\n").arg(result.error.localizedDescription()));
                finish(RelaunchFailed);
            },
            Qt::QueuedConnection);
    }).detach();
    // Scheduled before exec(), which blocks. If no outcome has come after five seconds, the loop
    // stops and run() goes on to its normal end.
    scheduler.schedule(std::chrono::milliseconds(5000), [] { QCoreApplication::quit(); });
    app->exec();
}

void VLRelaunchTool::finish(int code)
{
    // Must come before the exit, which would cut the background removal short and leave part of
    // the old tree behind.
    m_oldTreeRemoval.wait();
    // At once: a relaunch may still be running on its own thread, and nothing of the
    // application object may be torn down under it.
    std::fflush(stderr);
    // _Exit runs no destructors or atexit handlers and need not flush streams, hence the explicit
    // flush before it.
    std::_Exit(code);
}
