#pragma once

#include "frameworks/crashclient/CrashClientOptions.h"
#include "frameworks/crashclient/CrashFeedback.h"

#include <functional>

// The crash-reporting client: one per process. Started, it catches fatal signals and
// uncaught C++ exceptions and leaves a report of the crash in the reports folder
// ("~/Library/Application Support/com.korvane.Keylooms/CrashReports"); the next start
// turns such reports into events, sends them through the transport and tells the
// last-run handler how the previous run ended. Formats: docs/crash-reports.md.
// start, close and captureFeedback may be called from any thread, one at a time.
class CrashClient
{
public:
    CrashClient() = delete;

    // Fills a default options object with configure, then starts. false (and a line in
    // the system log) when the connection string is not usable, the reports folder cannot
    // be made or the handlers cannot be installed; nothing runs then. Starting a started
    // client does nothing and answers true.
    static bool start(const std::function<void(CrashClientOptions &)> &configure);
    // Puts back the signal actions and terminate handler found at start, waits for the
    // last-run work, and records that this run ended without a crash.
    static void close();
    static bool isEnabled();
    // Sends a feedback record through the transport; false when the client is not
    // started or the transport fails.
    static bool captureFeedback(const CrashFeedback &feedback);

    // The reports folder under the Application Support folder as HOME is now.
    static QString reportsFolder();
};
