/*
 * Keeps observers in one list under a mutex and calls the matching handlers on the posting thread.
 * An observer added with a context is also counted in a watch for that context, whose single
 * destroyed connection removes the observers still registered when the context dies. Posting
 * collects the matching entries under the lock and calls them after releasing it; their shared
 * ownership keeps a handler alive even if it is removed while running.
 */
#include "platform/notify/NotificationCenter.h"

#include "platform/runtime/SharedService.h"

#include <atomic>

struct NotificationCenter::Observer
{
    ObserverId id;
    // Used only as an address to compare and look up, because removal may run while the context is
    // already being destroyed.
    const QObject *context;
    QString name;
    const QObject *object;
    Handler handler;
    // Cleared on removal, so that a delivery already under way skips the observer.
    std::atomic<bool> active { true };
};

NotificationCenter::NotificationCenter() = default;

NotificationCenter::~NotificationCenter() = default;

NotificationCenter &NotificationCenter::defaultCenter()
{
    return SharedService<NotificationCenter>::get();
}

std::shared_ptr<NotificationCenter> NotificationCenter::makeDefaultService()
{
    return std::make_shared<NotificationCenter>();
}

NotificationCenter::ObserverId NotificationCenter::addObserver(
    QObject *context, const QString &name, const QObject *object, Handler handler)
{
    auto observer = std::make_shared<Observer>();
    observer->context = context;
    observer->name = name;
    observer->object = object;
    observer->handler = std::move(handler);
    QMutexLocker lock(&m_mutex);
    observer->id = m_nextId++;
    m_observers.push_back(observer);
    if (context) {
        ContextWatch &watch = m_contexts[context];
        // Only the first observer connects: three observers on one context give a count of 3 and
        // one connection.
        if (watch.observers++ == 0) {
            // Direct: the context must be forgotten before its destructor finishes, on
            // whatever thread it dies.
            watch.connection = connect(
                context, &QObject::destroyed, this, [this, context]() { removeObservers(context); },
                Qt::DirectConnection);
        }
    }
    return observer->id;
}

// Takes one observer off the context's count and drops the watch at zero, so that a later object
// at the same address starts afresh. The caller must hold m_mutex, which is not recursive. A null
// context was never entered and returns early.
void NotificationCenter::releaseContext(const QObject *context)
{
    const auto it = m_contexts.find(context);
    if (it == m_contexts.end())
        return;
    if (--it->observers == 0) {
        disconnect(it->connection);
        m_contexts.erase(it);
    }
}

void NotificationCenter::removeObserver(ObserverId id)
{
    QMutexLocker lock(&m_mutex);
    for (auto it = m_observers.begin(); it != m_observers.end(); ++it) {
        if ((*it)->id == id) {
            (*it)->active = false;
            releaseContext((*it)->context);
            m_observers.erase(it);
            return;
        }
    }
}

void NotificationCenter::removeObservers(const QObject *context, const QString &name)
{
    if (!context)
        return;
    QMutexLocker lock(&m_mutex);
    for (auto it = m_observers.begin(); it != m_observers.end();) {
        const Observer &o = **it;
        if (o.context == context && (name.isEmpty() || o.name == name)) {
            (*it)->active = false;
            releaseContext(context);
            it = m_observers.erase(it);
        } else {
            ++it;
        }
    }
}

void NotificationCenter::post(const QString &name, QObject *object, const QVariantMap &userInfo)
{
    post(Notification { name, object, userInfo });
}

void NotificationCenter::post(const QString &name, QObject *object, const PropertyList::Dictionary &userInfo)
{
    post(Notification { name, object, PropertyList(userInfo).toVariant().toMap() });
}

void NotificationCenter::post(const Notification &notification)
{
    std::vector<std::shared_ptr<Observer>> targets;
    {
        QMutexLocker lock(&m_mutex);
        for (const auto &o : m_observers) {
            if ((o->name.isEmpty() || o->name == notification.name) && (!o->object || o->object == notification.object))
                targets.push_back(o);
        }
    }
    // Handlers run unlocked: they may post, add or remove observers.
    for (const auto &o : targets) {
        // Skips an observer removed by an earlier handler of this post; one added meanwhile is not
        // in targets and first hears the next post.
        if (o->active)
            o->handler(notification);
    }
}

qsizetype NotificationCenter::observerCount() const
{
    QMutexLocker lock(&m_mutex);
    return qsizetype(m_observers.size());
}
