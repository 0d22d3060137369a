/*
 * Keeps values for QObjects in one process-wide registry keyed by the object's address, each entry
 * a shared Store. registryLock guards both the registry and the values inside every store. A store
 * is made by the first non-empty set or the first use of the weak map table, and the object's
 * destroyed signal takes it out again. The weak functions add no storage of their own: they work
 * on a table kept as an ordinary associated value.
 */
#include "shared/KVAssociatedObjects.h"

#include <QHash>

#include <mutex>

const QString KVAssociatedObjects::WeakMapTableKey = QStringLiteral("KVAssociatedObjectsWeakMapTable");

namespace {

struct Store
{
    std::mutex creation; // serialises the weak map table's creation for one object
    QHash<const void *, std::any> values;
};

// Kept beside the objects rather than inside them, so an object shows no trace of its
// associations (no extra children or properties).
std::mutex registryLock;
QHash<const QObject *, std::shared_ptr<Store>> registry;

void release(const QObject *receiver)
{
    std::shared_ptr<Store> store;
    {
        std::lock_guard lock(registryLock);
        store = registry.take(receiver);
    }
    // The values die here, outside the lock: their destructors may use associations too.
}

std::shared_ptr<Store> storeFor(QObject *receiver)
{
    bool created = false;
    std::shared_ptr<Store> store;
    {
        std::lock_guard lock(registryLock);
        std::shared_ptr<Store> &slot = registry[receiver];
        if (!slot) {
            slot = std::make_shared<Store>();
            created = true;
        }
        store = slot;
    }
    // Only the caller that inserted the store connects, so one store gets one release however many
    // threads race here.
    if (created)
        QObject::connect(receiver, &QObject::destroyed, [receiver] { release(receiver); });
    return store;
}

} // namespace

void KVAssociatedObjects::kv_setAssociatedValue(QObject *receiver, const std::any &value, const void *key)
{
    if (!receiver || !key)
        return;
    // Declared before the locks below, so the old value is destroyed after they are released. Its
    // destructor may call back into these functions, and registryLock is not recursive.
    std::any previous;
    if (!value.has_value()) {
        std::lock_guard lock(registryLock);
        auto it = registry.find(receiver);
        if (it != registry.end())
            previous = it.value()->values.take(key);
        return;
    }
    // Must come before the lock on the next line, because storeFor takes registryLock itself.
    const std::shared_ptr<Store> store = storeFor(receiver);
    std::lock_guard lock(registryLock);
    std::any &slot = store->values[key];
    previous = std::move(slot);
    slot = value;
}

std::any KVAssociatedObjects::kv_associatedValueForKey(const QObject *receiver, const void *key)
{
    std::lock_guard lock(registryLock);
    auto it = registry.constFind(receiver);
    if (it == registry.constEnd())
        return {};
    return it.value()->values.value(key);
}

std::shared_ptr<KVWeakMapTable> KVAssociatedObjects::kv_associatedObjectsWeakMapTable(QObject *receiver)
{
    if (!receiver)
        return nullptr;
    auto table = kv_associatedSharedValueForKey<KVWeakMapTable>(receiver, &WeakMapTableKey);
    if (table)
        return table;
    const std::shared_ptr<Store> store = storeFor(receiver);
    // A separate mutex, since the get and set calls below take registryLock.
    std::lock_guard creation(store->creation);
    // Looks again under the lock: a thread that waited here finds the table the first one stored.
    table = kv_associatedSharedValueForKey<KVWeakMapTable>(receiver, &WeakMapTableKey);
    if (!table) {
        table = std::make_shared<KVWeakMapTable>();
        kv_setAssociatedValue(receiver, table, &WeakMapTableKey);
    }
    return table;
}

void KVAssociatedObjects::kv_setWeakAssociatedValue(QObject *receiver, QObject *value, const QString &key)
{
    if (const auto table = kv_associatedObjectsWeakMapTable(receiver))
        table->setObject(value, key);
}

QObject *KVAssociatedObjects::kv_weakAssociatedValueForKey(QObject *receiver, const QString &key)
{
    if (const auto table = kv_associatedObjectsWeakMapTable(receiver))
        return table->objectForKey(key);
    return nullptr;
}
