/*
 * Maps string keys to guarded QObject pointers; setting null removes the entry, and an absent key
 * reads as null.
 */
#include "shared/KVWeakMapTable.h"

void KVWeakMapTable::setObject(QObject *value, const QString &key)
{
    if (value)
        m_entries.insert(key, value);
    else
        m_entries.remove(key);
}

QObject *KVWeakMapTable::objectForKey(const QString &key) const
{
    return m_entries.value(key).data();
}
