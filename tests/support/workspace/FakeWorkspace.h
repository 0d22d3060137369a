#pragma once

#include "platform/workspace/Workspace.h"

// A workspace whose running applications are whatever the test says; a test installs it
// as the shared workspace with ScopedOverride<Workspace>. Launch and termination notices
// follow the list through pollNow().
class FakeWorkspace : public Workspace
{
public:
    void setRunningApplications(const QList<RunningApplication> &applications) { m_running = applications; }
    void addRunningApplication(
        const QString &bundleIdentifier, qint64 processIdentifier, const QString &localizedName = QString());

    QList<RunningApplication> runningApplications() override { return m_running; }
    // Records the address instead of opening it.
    bool openURL(const QUrl &url) override
    {
        m_openedURLs.append(url);
        return url.isValid();
    }
    const QList<QUrl> &openedURLs() const { return m_openedURLs; }

private:
    QList<RunningApplication> m_running;
    QList<QUrl> m_openedURLs;
};
