// The shell's services: software updates and news, the support window with its
// attachments and console log, the licence agreement after launch and the newsletter
// prompt at quit. Each controller of app/services is made once, on first use, with the
// build's settings; the delegate's members of these services answer through it.
#include "app/KLXAppDelegate.h"

#include "app/services/KLXLicenseNewsletterController.h"
#include "app/services/KLXServiceSettings.h"
#include "app/services/KLXSoftwareUpdateController.h"
#include "app/services/KLXSupportController.h"
#include "app/windows/KVAboutWindowController.h"
#include "frameworks/tellwick/TellwickIO.h"

#include <QPushButton>

// ---- Software updates and news ---------------------------------------------------------

KLXSoftwareUpdateController &KLXAppDelegate::softwareUpdateController() const
{
    // The name is passed as a function, so applicationName() runs when the controller asks for it
    // and not when the controller is made. The controller gets the address of the delegate's
    // scheduler, which therefore has to outlive it.
    if (!m_softwareUpdateController)
        m_softwareUpdateController = std::make_unique<KLXSoftwareUpdateController>(
            &m_scheduler, KLXServiceSettings::build(), [] { return applicationName(); });
    return *m_softwareUpdateController;
}

VLUpdater *KLXAppDelegate::updater() const
{
    // Reads the member directly and not through softwareUpdateController(), so asking for the
    // updater never creates the controller. Callers must expect null until some other call has
    // made it.
    return m_softwareUpdateController ? m_softwareUpdateController->updater() : nullptr;
}

void KLXAppDelegate::loadUpdater()
{
    softwareUpdateController().loadUpdater();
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
    // Opening a menu must not create the update controller. While there is none, the two update
    // items are disabled and any other action is enabled: "checkForNews:" gives false, "quit:"
    // gives true.
    if (!m_softwareUpdateController)
        return action != QLatin1String("checkForUpdates:") && action != QLatin1String("checkForNews:");
    // The menu item goes along with the action string; it is null when no item is registered for
    // that action.
    return m_softwareUpdateController->validateMenuItem(action, menuItemForAction(action));
}

QMap<QString, QString> KLXAppDelegate::httpHeadersForUpdaterRequests()
{
    return softwareUpdateController().httpHeadersForUpdaterRequests();
}

// ---- Support window and console log ----------------------------------------------------

KLXSupportController &KLXAppDelegate::supportController() const
{
    // Unlike the other two controllers, this one is made without the scheduler.
    if (!m_supportController)
        m_supportController = std::make_unique<KLXSupportController>(KLXServiceSettings::build());
    return *m_supportController;
}

TellwickIO *KLXAppDelegate::sharedTellwick()
{
    // The controller hands out a reference, so the pointer returned here is never null. The call
    // creates the support controller if it does not exist yet.
    return &supportController().sharedTellwick();
}

void KLXAppDelegate::openSupportAndFeedbackWindow(QObject *)
{
    // The menu's sender is dropped and the delegate is passed in its place, so the controller gets
    // the same argument whichever item or caller opened the window.
    supportController().openSupportAndFeedbackWindow(this);
}

void KLXAppDelegate::contactSupport(QObject *sender)
{
    // Two action names lead to one window: "contactSupport:" from the Help menu and
    // "openSupportAndFeedbackWindow:" both end in the same controller call.
    openSupportAndFeedbackWindow(sender);
}

void KLXAppDelegate::showURL(QObject *sender)
{
    supportController().showURL(sender);
}

void KLXAppDelegate::attachPreferences(QObject *sender)
{
    supportController().attachPreferences(sender);
}

void KLXAppDelegate::attachConsoleLog(QObject *sender)
{
    supportController().attachConsoleLog(sender);
}

// ---- Licence agreement and newsletter --------------------------------------------------

KLXLicenseNewsletterController &KLXAppDelegate::licenseNewsletterController() const
{
    // Being const, this can also serve mayPrompt(); the mutable member lets the first call from a
    // const method create the controller.
    if (!m_licenseNewsletterController)
        m_licenseNewsletterController
            = std::make_unique<KLXLicenseNewsletterController>(&m_scheduler, KLXServiceSettings::build());
    return *m_licenseNewsletterController;
}

void KLXAppDelegate::noteLicenseAgreementDisplay()
{
    licenseNewsletterController().noteLicenseAgreementDisplay();
}

void KLXAppDelegate::showLicenseAgreement(QObject *sender)
{
    aboutWindowController()->showLicenseAgreementWindow(sender);
}

void KLXAppDelegate::showLicenseAgreementIfNeeded()
{
    if (licenseNewsletterController().needsLicenseAgreement())
        aboutWindowController()->showLicenseAgreementWindow(this);
}

void KLXAppDelegate::promptNewsletterIfAppropriate()
{
    // If the controller runs the callback, sign-up takes the same route as the Help menu item,
    // through signUpForNews(). On a first launch m_previousDateUsed is an invalid date, and it is
    // passed on as such.
    licenseNewsletterController().promptNewsletterIfAppropriate(
        m_launchDate, m_previousDateUsed, [this] { signUpForNews(this); });
}

bool KLXAppDelegate::mayPrompt() const
{
    return licenseNewsletterController().mayPrompt();
}

void KLXAppDelegate::signUpForNews(QObject *)
{
    licenseNewsletterController().signUpForNews();
}

// ---- Members of the services that other parts ask of the delegate ------------------------

QString KLXAppDelegate::updateUUID()
{
    return softwareUpdateController().updateUUID();
}

KLXRfc3339DateFormatter KLXAppDelegate::createRfc3339DateFormatter()
{
    // Calls a static member, so a formatter can be had without creating the update controller.
    return KLXSoftwareUpdateController::createRfc3339DateFormatter();
}

void KLXAppDelegate::processResponseHeaders(const QMap<QString, QString> &headers)
{
    softwareUpdateController().processResponseHeaders(headers);
}

QString KLXAppDelegate::crashReporterLogMessage() const
{
    // Even this const read creates the support controller on first use, because it goes through
    // the accessor.
    return supportController().crashReporterLogMessage();
}

void KLXAppDelegate::setCrashReporterLogMessage(const QString &message)
{
    supportController().setCrashReporterLogMessage(message);
}

void KLXAppDelegate::gatherLogContent(std::function<void(const QString &)> completion)
{
    // The completion is moved on, not copied, so it must not be used in this method after the
    // call.
    supportController().gatherLogContent(std::move(completion));
}

void KLXAppDelegate::didPrompt()
{
    licenseNewsletterController().didPrompt();
}

qint64 KLXAppDelegate::calendarDaysFromTo(const QDateTime &from, const QDateTime &to)
{
    // Static like the method it forwards to: the result depends on the two dates alone and needs
    // no controller.
    return KLXLicenseNewsletterController::calendarDaysFromTo(from, to);
}
