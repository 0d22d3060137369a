/*
 * Keeps each posted name and dictionary in a list that tests read back. One mutex guards both the
 * list and the answer given to posters. Readers get copies, so later posts do not change them.
 */
#include "RecordingDistributedNotificationCenter.h"

bool RecordingDistributedNotificationCenter::postNotificationName(
    const QString &name, const PropertyList::Dictionary &userInfo)
{
    QMutexLocker lock(&m_mutex);
    m_posts.append(Post { name, userInfo });
    // The post is kept even when the answer is false, so tests also see refused posts.
    return m_result;
}

QList<RecordingDistributedNotificationCenter::Post> RecordingDistributedNotificationCenter::posts() const
{
    QMutexLocker lock(&m_mutex);
    return m_posts;
}

QList<RecordingDistributedNotificationCenter::Post> RecordingDistributedNotificationCenter::postsNamed(
    const QString &name) const
{
    QMutexLocker lock(&m_mutex);
    QList<Post> result;
    for (const Post &post : m_posts) {
        if (post.name == name)
            result.append(post);
    }
    return result;
}

void RecordingDistributedNotificationCenter::clear()
{
    QMutexLocker lock(&m_mutex);
    m_posts.clear();
}

void RecordingDistributedNotificationCenter::setResult(bool result)
{
    QMutexLocker lock(&m_mutex);
    m_result = result;
}
