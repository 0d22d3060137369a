#pragma once

#include "platform/plist/PropertyList.h"

#include <QString>

#include <memory>

// Notifications for other processes of the user's session. Posts are delivered at once;
// there is no object, only a name and a property-list user info.
class DistributedNotificationCenter
{
public:
    virtual ~DistributedNotificationCenter() = default;

    // True when the notification left the process (or, without a bus, was logged).
    virtual bool postNotificationName(const QString &name, const PropertyList::Dictionary &userInfo) = 0;

    // Picks the backend: the session bus when one is reachable, else the system log.
    static std::shared_ptr<DistributedNotificationCenter> create();
    static std::shared_ptr<DistributedNotificationCenter> makeDefaultService() { return create(); }

    // The centre the program posts through (tests install a recording one with
    // ScopedOverride<DistributedNotificationCenter>).
    static DistributedNotificationCenter &defaultCenter();
};
