// The licence agreement after launch and the newsletter prompt at quit.
#include "app/KLXAppDelegate.h"

#include "app/services/KLXLicenseNewsletterController.h"
#include "app/services/KLXServiceSettings.h"
#include "app/windows/KVAboutWindowController.h"

#include <QPushButton>

KLXLicenseNewsletterController &KLXAppDelegate::licenseNewsletterController() const
{
    // The accessor is const but still creates the controller, which compiles because the member is
    // mutable. Later calls return the same object, so any state it keeps lasts until the delegate
    // is destroyed.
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
    // The delegate passes itself as the sender because no menu item starts this call. When no
    // agreement is needed, the about window controller is not created here either.
    if (licenseNewsletterController().needsLicenseAgreement())
        aboutWindowController()->showLicenseAgreementWindow(this);
}

void KLXAppDelegate::promptNewsletterIfAppropriate()
{
    // Both dates are set in applicationWillFinishLaunching(); before that they are invalid. The
    // callback holds a plain pointer to the delegate, so it must not run after the delegate is
    // gone.
    licenseNewsletterController().promptNewsletterIfAppropriate(
        m_launchDate, m_previousDateUsed, [this] { signUpForNews(this); });
}

bool KLXAppDelegate::mayPrompt() const
{
    return licenseNewsletterController().mayPrompt();
}

void KLXAppDelegate::didPrompt()
{
    licenseNewsletterController().didPrompt();
}

qint64 KLXAppDelegate::calendarDaysFromTo(const QDateTime &from, const QDateTime &to)
{
    return KLXLicenseNewsletterController::calendarDaysFromTo(from, to);
}

void KLXAppDelegate::signUpForNews(QObject *)
{
    licenseNewsletterController().signUpForNews();
}
