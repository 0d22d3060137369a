#include "platform/notify/DistributedNotificationCenter.h"

#include "platform/notify/DBusDistributedNotificationCenter.h"
#include "platform/notify/LogDistributedNotificationCenter.h"

#include <QMutex>

namespace {
QMutex defaultMutex;
std::shared_ptr<DistributedNotificationCenter> defaultInstance;
} // namespace

std::shared_ptr<DistributedNotificationCenter> DistributedNotificationCenter::create()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected())
        return std::make_shared<DBusDistributedNotificationCenter>(bus);
    return std::make_shared<LogDistributedNotificationCenter>();
}

DistributedNotificationCenter &DistributedNotificationCenter::defaultCenter()
{
    QMutexLocker lock(&defaultMutex);
    if (!defaultInstance)
        defaultInstance = create();
    return *defaultInstance;
}

void DistributedNotificationCenter::setDefaultCenter(std::shared_ptr<DistributedNotificationCenter> center)
{
    QMutexLocker lock(&defaultMutex);
    defaultInstance = std::move(center);
}
