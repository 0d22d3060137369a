#pragma once

#include "platform/runtime/Error.h"

// The updater's errors share the domain of the update tools (VelmiraErrorDomain); its
// codes lie above theirs (docs/velmira-feeds.md).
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
