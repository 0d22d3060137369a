#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

// Keys held strongly and compared by equality; values held weakly, so an entry reads as
// nothing once its object is gone. Not locked: use one table from one thread at a time.
class KVWeakMapTable
{
public:
    void setObject(QObject *value, const QString &key);
    QObject *objectForKey(const QString &key) const;
    void removeObjectForKey(const QString &key) { m_entries.remove(key); }

private:
    QHash<QString, QPointer<QObject>> m_entries;
};
