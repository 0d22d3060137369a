#pragma once

#include "platform/notify/DistributedNotificationCenter.h"

// Without a session bus nobody can listen; the post is written to the system log so
// that it can still be traced.
class LogDistributedNotificationCenter : public DistributedNotificationCenter
{
public:
    bool postNotificationName(const QString &name, const PropertyList::Dictionary &userInfo) override;
};
