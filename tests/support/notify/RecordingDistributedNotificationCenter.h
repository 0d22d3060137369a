#pragma once

#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/runtime/SharedService.h"

#include <QList>
#include <QMutex>

// Keeps every post instead of sending it. Tests install one as the default centre with
// ScopedOverride<DistributedNotificationCenter>.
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

private:
    mutable QMutex m_mutex;
    QList<Post> m_posts;
    bool m_result = true;
};
