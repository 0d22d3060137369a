/*
 * Chooses between the D-Bus and the log backend, and gives access to the shared instance.
 */
#include "platform/notify/DistributedNotificationCenter.h"

#include "platform/notify/DBusDistributedNotificationCenter.h"
#include "platform/notify/LogDistributedNotificationCenter.h"

#include "platform/runtime/SharedService.h"

std::shared_ptr<DistributedNotificationCenter> DistributedNotificationCenter::create()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Checked only at creation: a centre made without a bus keeps logging even if one appears
    // later.
    if (bus.isConnected())
        return std::make_shared<DBusDistributedNotificationCenter>(bus);
    return std::make_shared<LogDistributedNotificationCenter>();
}

DistributedNotificationCenter &DistributedNotificationCenter::defaultCenter()
{
    return SharedService<DistributedNotificationCenter>::get();
}
