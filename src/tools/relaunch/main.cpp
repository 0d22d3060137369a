// VLRelaunchTool <parent-pid> <old-app-path> <new-app-path> <should-relaunch>

#include "tools/relaunch/VLRelaunchTool.h"

#include "platform/runtime/ProcessSignals.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    ignoreFileSizeLimitSignal();
    const auto arguments = VLRelaunchTool::parseArguments(argc, argv);
    if (!arguments) {
        std::fputs(VLRelaunchTool::UsageText.toUtf8().constData(), stderr);
        return VLRelaunchTool::Usage;
    }
    // Created before run(), because the relaunch uses its event loop.
    QCoreApplication app(argc, argv);
    VLRelaunchTool tool(*arguments);
    // A plain return would destroy the tool and the application while a launch thread may still be
    // using them.
    tool.finish(tool.run());
}
