#pragma once

#include "platform/runtime/Error.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <future>

// Removes file trees on a thread of its own, so that a caller can go on (start the new
// application) while an old bundle of thousands of files goes. wait() blocks until the
// removal is done; the destructor waits too, so nothing is left half removed when the
// owner goes. One removal runs at a time: a second start() waits for the first.
class VLTreeRemoval
{
public:
    // Called on the removal's thread for each tree that could not be removed.
    using FailureHandler = std::function<void(const QString &path, const Error &error)>;

    VLTreeRemoval() = default;
    ~VLTreeRemoval();
    VLTreeRemoval(const VLTreeRemoval &) = delete;
    VLTreeRemoval &operator=(const VLTreeRemoval &) = delete;

    // Removes the trees in order (a path that no longer exists is no failure).
    void start(const QStringList &paths, FailureHandler onFailure = {});
    void wait();
    bool isRunning() const;

private:
    std::future<void> m_running;
};
