#pragma once

#include "platform/notify/Notification.h"
#include "platform/plist/PropertyList.h"

#include <QHash>
#include <QMutex>
#include <QObject>

#include <functional>
#include <memory>
#include <vector>

// In-process notifications, delivered synchronously on the posting thread to the
// observers in the order they were added. An observer lives until it is removed or its
// context object is destroyed. Thread-safe.
class NotificationCenter : public QObject
{
public:
    using Handler = std::function<void(const Notification &)>;
    using ObserverId = quint64;

    NotificationCenter();
    ~NotificationCenter() override;

    // The process-wide centre; tests replace it with ScopedOverride<NotificationCenter>.
    static NotificationCenter &defaultCenter();
    static std::shared_ptr<NotificationCenter> makeDefaultService();

    // An empty name matches every name; a null object matches every poster.
    ObserverId addObserver(QObject *context, const QString &name, const QObject *object, Handler handler);
    void removeObserver(ObserverId id);
    // Removes every observer added with context (under name, when one is given).
    void removeObservers(const QObject *context, const QString &name = QString());

    void post(const QString &name, QObject *object = nullptr, const QVariantMap &userInfo = {});
    void post(const QString &name, QObject *object, const PropertyList::Dictionary &userInfo);
    void post(const Notification &notification);

    qsizetype observerCount() const;

private:
    struct Observer;
    struct ContextWatch
    {
        int observers = 0;
        QMetaObject::Connection connection;
    };
    void releaseContext(const QObject *context);

    mutable QMutex m_mutex;
    std::vector<std::shared_ptr<Observer>> m_observers;
    QHash<const QObject *, ContextWatch> m_contexts;
    ObserverId m_nextId = 1;
};
