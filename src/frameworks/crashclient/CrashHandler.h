#pragma once

#include <QByteArray>

// The fatal-signal and std::terminate handlers. They write one report to a path made
// beforehand, with async-signal-safe calls only (no allocation, no locks, no stdio),
// then put back the action that was there before and raise the signal again, so the
// program ends as it would have without them. Installed on the main thread; the
// alternate signal stack serves that thread.
class CrashHandler
{
public:
    CrashHandler() = delete;

    // header: the report's first lines, written as they are. false when the path or
    // header does not fit, or a handler could not be installed (nothing stays installed).
    static bool install(const QByteArray &reportPath, const QByteArray &header, bool fatalSignals, bool uncaughtExceptions);
    // Puts back every action and the terminate handler found at install.
    static void uninstall();
    static bool isInstalled();
};
