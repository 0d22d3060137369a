#pragma once

#include "platform/runtime/Scheduler.h"
#include "tools/common/VLTreeRemoval.h"

#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <optional>

// VLRelaunchTool <parent-pid> <old-app-path> <new-app-path> <should-relaunch>
//
// Waits for the application to quit, puts the prepared bundle in place of the installed
// one and, when asked, starts it again. Everything it says goes to standard error. The
// replaced tree is removed in the background while the application starts; the tool
// waits for that removal before it ends.
class VLRelaunchTool
{
public:
    enum ExitCode { Done = 0, Usage = 1, WaitFailed = 2, ReplacementFailed = 3, RelaunchFailed = 4 };

    struct Arguments
    {
        pid_t parentPid = 0;
        QString oldPath;
        QString newPath;
        bool shouldRelaunch = false;
    };

    static const QString UsageText;

    // The four arguments after the program name; nothing when there are not exactly four.
    // The pid reads as atoi reads it, the relaunch flag is exactly "1".
    static std::optional<Arguments> parseArguments(int argc, const char *const *argv);

    // The pause before the relaunch and the bound on it are timed by the scheduler (the
    // main one when none is given).
    explicit VLRelaunchTool(Arguments arguments, Scheduler *scheduler = nullptr);

    // Waits, replaces and relaunches; runs the event loop of the QCoreApplication that
    // must exist. Answers the exit code, unless the relaunch's outcome ended the process
    // first (through finish()).
    int run();
    // Ends the process with the code once the removal of the old tree is done.
    [[noreturn]] void finish(int code);

private:
    bool replace();
    void relaunch();

    Arguments m_arguments;
    Scheduler *m_scheduler;
    VLTreeRemoval m_oldTreeRemoval;
};
