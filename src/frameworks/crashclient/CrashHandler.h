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

    // The report is the file reportName inside folder (a descriptor the caller keeps open
    // while the handlers are installed), made new, never through a link. header: the
    // report's first lines, written as they are. false when the name or header does not
    // fit, or a handler could not be installed (nothing stays installed).
    static bool install(
        int folder, const QByteArray &reportName, const QByteArray &header, bool fatalSignals, bool uncaughtExceptions);
    // Puts back every action and the terminate handler found at install.
    static void uninstall();
    static bool isInstalled();
};
