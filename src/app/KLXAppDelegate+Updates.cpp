// Software updates and news: the updater is made once after launch and configured with
// the maker's feeds; its delegate callbacks answer with the feed headers.
#include "app/KLXAppDelegate.h"

#include "app/services/KLXServiceSettings.h"
#include "app/services/KLXSoftwareUpdateController.h"

KLXSoftwareUpdateController &KLXAppDelegate::softwareUpdateController() const
{
    // Created on the first call that needs it, then reused, so the updater and the feed callbacks
    // below work with one controller and its state. The lambda captures nothing because
    // applicationName() is static.
    if (!m_softwareUpdateController)
        m_softwareUpdateController = std::make_unique<KLXSoftwareUpdateController>(
            &m_scheduler, KLXServiceSettings::build(), [] { return applicationName(); });
    return *m_softwareUpdateController;
}

VLUpdater *KLXAppDelegate::updater() const
{
    // Gives null while no controller exists. Going through softwareUpdateController() here would
    // create one as a side effect of a plain query.
    return m_softwareUpdateController ? m_softwareUpdateController->updater() : nullptr;
}

void KLXAppDelegate::loadUpdater()
{
    softwareUpdateController().loadUpdater(this);
}

void KLXAppDelegate::checkForUpdates(QObject *sender)
{
    softwareUpdateController().checkForUpdates(sender);
}

void KLXAppDelegate::checkForNews(QObject *)
{
    softwareUpdateController().checkForNews();
}

bool KLXAppDelegate::validateMenuItem(const QString &action) const
{
    // Without a controller there is nothing to ask, so the two update actions are refused and the
    // rest are allowed. The strings must match the menu's action names exactly, colon included.
    if (!m_softwareUpdateController)
        return action != QLatin1String("checkForUpdates:") && action != QLatin1String("checkForNews:");
    return m_softwareUpdateController->validateMenuItem(action, menuItemForAction(action));
}

QString KLXAppDelegate::updateUUID()
{
    return softwareUpdateController().updateUUID();
}

KLXRfc3339DateFormatter KLXAppDelegate::createRfc3339DateFormatter()
{
    // Needs no controller, since the formatter comes from a static member.
    return KLXSoftwareUpdateController::createRfc3339DateFormatter();
}

QMap<QString, QString> KLXAppDelegate::httpHeadersForUpdaterRequests()
{
    return softwareUpdateController().httpHeadersForUpdaterRequests();
}

void KLXAppDelegate::processResponseHeaders(const QMap<QString, QString> &headers)
{
    softwareUpdateController().processResponseHeaders(headers);
}

QMap<QString, QString> KLXAppDelegate::feedParametersForUpdater(VLUpdater &updater)
{
    // The updater that asks is passed along, so the controller can tell which one the parameters
    // are for.
    return softwareUpdateController().feedParametersForUpdater(updater);
}

QMap<QString, QString> KLXAppDelegate::newsFeedParametersForUpdater(VLUpdater &updater)
{
    return softwareUpdateController().newsFeedParametersForUpdater(updater);
}

void KLXAppDelegate::updaterDidLoadFeedDataWithResponseError(VLUpdater &updater, const QByteArray &data,
    const std::optional<VLHTTPResponse> &response, const std::optional<Error> &error)
{
    // Data, response and error are forwarded untouched. Response and error are both optional, so
    // the controller has to deal with either being absent.
    softwareUpdateController().updaterDidLoadFeedDataWithResponseError(updater, data, response, error);
}

// The delegate has nothing to do when an update check finishes; only the failure callback is
// forwarded.
void KLXAppDelegate::updaterDidFinishCheckingForUpdates(VLUpdater &) { }

void KLXAppDelegate::updaterDidFailWithErrorUserInitiated(VLUpdater &updater, const Error &error, bool userInitiated)
{
    softwareUpdateController().updaterDidFailWithErrorUserInitiated(updater, error, userInitiated);
}

// Finishing a news check needs no work here either, while a failed one goes to the controller
// together with whether the user started it.
void KLXAppDelegate::updaterDidFinishCheckingForNews(VLUpdater &) { }

void KLXAppDelegate::updaterDidFailNewsCheckWithErrorUserInitiated(
    VLUpdater &updater, const Error &error, bool userInitiated)
{
    softwareUpdateController().updaterDidFailNewsCheckWithErrorUserInitiated(updater, error, userInitiated);
}
