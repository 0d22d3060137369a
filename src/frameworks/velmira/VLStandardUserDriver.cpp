/*
 * Presents the updater's messages in two ways: the steps of an update share one VLUpdateWindow,
 * created on first use, while up-to-date and news messages are modal alerts that block until
 * dismissed. The name and version passed to setApplication() must be in place before
 * showUpdateFound(), which puts them into the offer.
 */
#include "VLStandardUserDriver.h"

#include "VLAppcast.h"
#include "VLUpdateWindow.h"

#include "platform/bundle/Localized.h"
#include "platform/ui/Alert.h"
#include "platform/workspace/Workspace.h"

VLStandardUserDriver::~VLStandardUserDriver()
{
    // The window has no parent, so the driver deletes it. If the window is already gone, the
    // QPointer is null and the delete does nothing.
    delete m_window.data();
}

VLUpdateWindow &VLStandardUserDriver::ensureWindow()
{
    if (!m_window)
        m_window = new VLUpdateWindow;
    return *m_window;
}

void VLStandardUserDriver::showUpdateFound(const VLAppcastItem &item, const QString &releaseNotes, Reply reply)
{
    ensureWindow().showOffer(m_applicationName, item.shownVersion(), m_currentVersion, releaseNotes, std::move(reply));
}

void VLStandardUserDriver::showUpToDate(const QString &applicationName, const QString &version)
{
    Alert alert;
    alert.setAlertStyle(Alert::Style::Informational);
    alert.setMessageText(KLLocalized(QStringLiteral("You\u2019re up-to-date!")));
    alert.setInformativeText(KLFormat(
        KLLocalized(QStringLiteral("%@ %@ is currently the newest version available.")), applicationName, version));
    alert.addButtonWithTitle(KLLocalized(QStringLiteral("OK")));
    alert.runModal();
}

void VLStandardUserDriver::showDownloadProgress(qint64 received, qint64 expected)
{
    ensureWindow().showProgress(received, expected);
}

void VLStandardUserDriver::showInstalling()
{
    ensureWindow().showInstalling();
}

void VLStandardUserDriver::showInstallationFailed(const QString &message)
{
    ensureWindow().showFailure(message);
}

void VLStandardUserDriver::showNews(const VLNewsItem &item, const QString &text)
{
    Alert alert;
    alert.setAlertStyle(Alert::Style::Informational);
    alert.setMessageText(item.title);
    alert.setInformativeText(text);
    alert.addButtonWithTitle(KLLocalized(QStringLiteral("OK")));
    // 0 stands for "no such button". Without a valid link no Read More button is added, and the
    // extra test for a non-zero value below keeps any answer from matching it.
    int readMore = 0;
    if (item.link.isValid())
        readMore = alert.addButtonWithTitle(KLLocalized(QStringLiteral("Read More\u2026")));
    if (alert.runModal() == readMore && readMore != 0)
        Workspace::sharedWorkspace()->openURL(item.link);
}

void VLStandardUserDriver::showNoNews()
{
    Alert alert;
    alert.setAlertStyle(Alert::Style::Informational);
    alert.setMessageText(KLLocalized(QStringLiteral("No News")));
    alert.setInformativeText(KLLocalized(QStringLiteral("There is no news at the moment.")));
    alert.addButtonWithTitle(KLLocalized(QStringLiteral("OK")));
    alert.runModal();
}
