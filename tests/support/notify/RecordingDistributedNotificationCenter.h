#pragma once

#include "platform/notify/DistributedNotificationCenter.h"

#include <QList>
#include <QMutex>

// Keeps every post instead of sending it. install() makes a fresh one the default
// centre for the lifetime of the returned guard.
class RecordingDistributedNotificationCenter : public DistributedNotificationCenter
{
public:
    struct Post
    {
        QString name;
        PropertyList::Dictionary userInfo;
    };

    bool postNotificationName(const QString &name, const PropertyList::Dictionary &userInfo) override;

    QList<Post> posts() const;
    QList<Post> postsNamed(const QString &name) const;
    void clear();
    // Answer for the next posts (default true).
    void setResult(bool result);

    class Installation
    {
    public:
        Installation();
        ~Installation();
        Installation(const Installation &) = delete;
        Installation &operator=(const Installation &) = delete;
        RecordingDistributedNotificationCenter &center() { return *m_center; }
        RecordingDistributedNotificationCenter *operator->() { return m_center.get(); }

    private:
        std::shared_ptr<RecordingDistributedNotificationCenter> m_center;
    };

private:
    mutable QMutex m_mutex;
    QList<Post> m_posts;
    bool m_result = true;
};
