#pragma once

#include <QString>

// The updater's errors share the domain of the update tools; its codes lie above theirs
// (docs/velmira-feeds.md).
inline const QString VLErrorDomain = QStringLiteral("Velmira");

enum VLErrorCode {
    VLNetworkFailed = 1001,
    VLFeedUnreadable = 1002,
    VLResponseTooLarge = 1003,
    VLTimedOut = 1004,
    VLRedirectRefused = 1005,
    VLBadStatus = 1006,
    VLBadURL = 1007,
    VLWriteFailed = 1008,
    VLNoFeedURL = 1010,
};
