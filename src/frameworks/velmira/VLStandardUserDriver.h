#pragma once

#include "VLUserDriver.h"

#include <QPointer>

#include "VLUpdateWindow.h"

// The updater's user interface: the update window for offers, downloads and failures,
// alerts for "up to date" and for news.
class VLStandardUserDriver : public VLUserDriver
{
public:
    VLStandardUserDriver() = default;
    ~VLStandardUserDriver() override;

    void showUpdateFound(const VLAppcastItem &item, const QString &releaseNotes, Reply reply) override;
    void showUpToDate(const QString &applicationName, const QString &version) override;
    void showDownloadProgress(qint64 received, qint64 expected) override;
    void showInstalling() override;
    void showInstallationFailed(const QString &message) override;
    void showNews(const VLNewsItem &item, const QString &text) override;
    void showNoNews() override;

    // The window, once an update has been offered.
    VLUpdateWindow *window() const { return m_window; }

    // Filled in by the updater before it offers anything.
    void setApplication(const QString &name, const QString &currentVersion)
    {
        m_applicationName = name;
        m_currentVersion = currentVersion;
    }

private:
    VLUpdateWindow &ensureWindow();

    QPointer<VLUpdateWindow> m_window;
    QString m_applicationName;
    QString m_currentVersion;
};
