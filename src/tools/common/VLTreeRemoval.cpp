/*
 * Removes a list of trees in one std::async task, whose future is the only state. Both start() and
 * the destructor wait for an earlier task first.
 */
#include "tools/common/VLTreeRemoval.h"

#include "tools/common/VLFileTree.h"

#include <chrono>

VLTreeRemoval::~VLTreeRemoval()
{
    wait();
}

void VLTreeRemoval::start(const QStringList &paths, FailureHandler onFailure)
{
    wait();
    m_running = std::async(std::launch::async, [paths, onFailure = std::move(onFailure)] {
        for (const QString &path : paths) {
            if (!VLFileTree::exists(path))
                continue;
            Error error;
            if (!VLFileTree::removeTree(path, &error) && onFailure)
                onFailure(path, error);
        }
    });
}

void VLTreeRemoval::wait()
{
    // get() leaves the future invalid, so a repeated wait() returns at once.
    if (m_running.valid())
        m_running.get();
}

bool VLTreeRemoval::isRunning() const
{
    return m_running.valid() && m_running.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}
