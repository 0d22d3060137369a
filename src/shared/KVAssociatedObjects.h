#pragma once

#include "shared/KVWeakMapTable.h"

#include <QObject>
#include <QString>

#include <any>
#include <memory>

// Values attached to any QObject, released when it is destroyed.
//
// Strong values are held (copied) under the identity of a key object: its address, so
// an equal but distinct key finds nothing. Weak values live in the object's weak map
// table, whose keys compare by equality.
class KVAssociatedObjects
{
public:
    // An empty value removes the association.
    static void kv_setAssociatedValue(QObject *receiver, const std::any &value, const void *key);
    static std::any kv_associatedValueForKey(const QObject *receiver, const void *key);

    template <typename T>
    static void kv_setAssociatedValue(QObject *receiver, std::shared_ptr<T> value, const void *key)
    {
        kv_setAssociatedValue(receiver, value ? std::any(std::move(value)) : std::any(), key);
    }
    // The value when it is a std::shared_ptr<T>, else null.
    template <typename T>
    static std::shared_ptr<T> kv_associatedSharedValueForKey(const QObject *receiver, const void *key)
    {
        const std::any value = kv_associatedValueForKey(receiver, key);
        if (const auto *shared = std::any_cast<std::shared_ptr<T>>(&value))
            return *shared;
        return nullptr;
    }

    // Created on first use; two threads asking at once get the same table.
    static std::shared_ptr<KVWeakMapTable> kv_associatedObjectsWeakMapTable(QObject *receiver);
    static void kv_setWeakAssociatedValue(QObject *receiver, QObject *value, const QString &key);
    static QObject *kv_weakAssociatedValueForKey(QObject *receiver, const QString &key);

    // The key object under which the weak map table is stored.
    static const QString WeakMapTableKey;
};
