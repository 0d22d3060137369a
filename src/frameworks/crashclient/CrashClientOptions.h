#pragma once

#include "frameworks/crashclient/CrashEvent.h"
#include "frameworks/crashclient/CrashTransport.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

// How the previous run of the program ended, as the client learns at start.
enum class CrashLastRunStatus {
    Undetermined, // the first run with the client, or a run that ended without a word (killed)
    DidNotCrash,
    Crashed,
};

// What the client is started with. Features this client does not have (sessions,
// performance tracing, breadcrumbs, failed-request capture, hang tracking) are accepted
// and stay off whatever is asked; reports never carry personal information, whatever
// sendDefaultPii says.
struct CrashClientOptions
{
    QString dsn; // the service's connection string: an http or https URL with a host
    bool sendDefaultPii = false;
    bool enableAutoSessionTracking = false;
    bool enableAutoPerformanceTracing = false;
    bool enableCrashHandler = true; // fatal signals
    bool enableNetworkBreadcrumbs = false;
    bool enableCaptureFailedRequests = false;
    bool enableUncaughtExceptionReporting = true; // std::terminate
    bool enableAppHangTracking = false;
    QString environment;
    // Called once per start on a thread of the client, with the crash's event for Crashed.
    // It must not wait for the thread that closes the client.
    std::function<void(CrashLastRunStatus, const std::optional<CrashEvent> &)> onLastRunStatus;
    // Where events and feedback go; none: the outbox folder (CrashOutboxTransport).
    std::shared_ptr<CrashTransport> transport;
};
