/*
 * Decides when the licence agreement is due and when to offer the newsletter, keeping the answers
 * in the standard user defaults. The prompt runs through shouldPromptNewsletter, then a modal
 * alert, then didPrompt, whose stored date makes mayPrompt refuse for the rest of that local day.
 * The update controller writes the same subscribed and suppressed keys from feed responses, so a
 * server answer can also end the prompting.
 */
#include "KLXLicenseNewsletterController.h"

#include "platform/bundle/Bundle.h"
#include "platform/bundle/Localized.h"
#include "platform/prefs/UserDefaults.h"
#include "platform/runtime/Clock.h"
#include "platform/ui/Alert.h"
#include "platform/workspace/Workspace.h"

KLXLicenseNewsletterController::KLXLicenseNewsletterController(Scheduler *scheduler, KLXServiceSettings settings)
    : m_scheduler(Scheduler::given(scheduler))
    , m_settings(std::move(settings))
{ }

QDateTime KLXLicenseNewsletterController::now() const
{
    return m_scheduler.clock().now();
}

void KLXLicenseNewsletterController::noteLicenseAgreementDisplay()
{
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    // The type check matches needsLicenseAgreement: a stored value that is not a number is
    // overwritten even if it would read as a high enough integer.
    const PropertyList stored = defaults.objectForKey(LicenseAgreementVersionKey);
    if (stored.isNumber() && defaults.integerForKey(LicenseAgreementVersionKey) >= CurrentLicenseAgreementVersion)
        return;
    defaults.setInteger(CurrentLicenseAgreementVersion, LicenseAgreementVersionKey);
}

bool KLXLicenseNewsletterController::needsLicenseAgreement() const
{
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    const PropertyList stored = defaults.objectForKey(LicenseAgreementVersionKey);
    // Only a number counts; its integer value decides.
    if (!stored.isNumber())
        return true;
    // A real is truncated, so 20261101.9 counts as 20261101 and the agreement is still due, while
    // 20261102 is enough.
    const qint64 version = stored.isInteger() ? stored.asInteger().value_or(0) : qint64(stored.asReal().value_or(0));
    return version <= LicenseAgreementVersionSeenAbove;
}

qint64 KLXLicenseNewsletterController::calendarDaysFromTo(const QDateTime &a, const QDateTime &b)
{
    // Compares dates, not elapsed time: 23:50 to 00:10 the next morning is one day.
    return a.toLocalTime().date().daysTo(b.toLocalTime().date());
}

bool KLXLicenseNewsletterController::mayPrompt() const
{
    const std::optional<QDateTime> last = UserDefaults::standardUserDefaults().dateForKey(DateLastPromptedKey);
    // Any other day passes, even an earlier one, so a clock set back does not block the prompt.
    return !last || calendarDaysFromTo(*last, now()) != 0;
}

void KLXLicenseNewsletterController::didPrompt()
{
    UserDefaults::standardUserDefaults().setDate(now(), DateLastPromptedKey);
}

bool KLXLicenseNewsletterController::shouldPromptNewsletter(
    const QDateTime &launchDate, const QDateTime &previousDateUsed) const
{
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    if (defaults.boolForKey(NewsletterSuppressedKey) || defaults.boolForKey(SuppressNewsletterPromptKey)
        || defaults.boolForKey(NewsletterSubscribedKey))
        return false;
    if (!mayPrompt())
        return false;
    const QDateTime current = now();
    // Both sides are milliseconds, and the run must be longer than the minimum: exactly 300,000 ms
    // is still too short.
    if (!launchDate.isValid() || launchDate.msecsTo(current) <= MinimumRunSeconds * 1000)
        return false;
    // An invalid date means no earlier use is known, and then nothing is asked.
    if (!previousDateUsed.isValid())
        return false;
    if (defaults.integerForKey(DaysUsedKey) < MinimumDaysUsed)
        return false;
    // A last use two days ago passes and three days ago does not; a date in the future gives a
    // negative count and passes.
    return calendarDaysFromTo(previousDateUsed, current) <= MaximumDaysSincePreviousUse;
}

void KLXLicenseNewsletterController::promptNewsletterIfAppropriate(
    const QDateTime &launchDate, const QDateTime &previousDateUsed, const std::function<void()> &signUp)
{
    if (!shouldPromptNewsletter(launchDate, previousDateUsed))
        return;
    const QString name = Bundle::mainBundle()
                             .objectForInfoDictionaryKey(QStringLiteral("CFBundleName"))
                             .asString()
                             .value_or(QString());
    Alert alert;
    alert.setAlertStyle(Alert::Style::Informational);
    alert.setMessageText(KLLocalized(QStringLiteral("Sign up for News from Korvane Software")));
    alert.setInformativeText(KLFormat(
        KLLocalized(QStringLiteral("We hope you enjoy using %@. Don't forget to sign up for our low traffic "
                                   "newsletter to receive news about applications, updates, and special offers.")),
        name));
    alert.addButtonWithTitle(KLLocalized(QStringLiteral("OK")));
    alert.addButtonWithTitle(KLLocalized(QStringLiteral("Later")));
    alert.addButtonWithTitle(KLLocalized(QStringLiteral("No, Thanks")));
    const int response = alert.runModal();
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    // Only the third button suppresses the prompt for good. After "OK" or "Later" it can return on
    // another day, unless one of the three flags has been set by then.
    if (response == Alert::ThirdButtonReturn)
        defaults.setBool(true, NewsletterSuppressedKey);
    else if (response == Alert::FirstButtonReturn && signUp)
        signUp();
    // Recorded for every answer, and only after signUp has returned.
    defaults.setBool(true, NewsletterPromptedKey);
    didPrompt();
}

QUrl KLXLicenseNewsletterController::newsletterURL() const
{
    QUrl url = m_settings.makerURL(QStringLiteral("/newsletter/"));
    const std::optional<QString> name
        = Bundle::mainBundle().objectForInfoDictionaryKey(QStringLiteral("CFBundleName")).asString();
    // Encoding the name first keeps a space or "&" from breaking the query: "A&B" becomes
    // referrer=A%26B.
    if (name && !name->isEmpty())
        url.setQuery(
            QStringLiteral("referrer=") + QString::fromLatin1(QUrl::toPercentEncoding(*name)), QUrl::StrictMode);
    return url;
}

void KLXLicenseNewsletterController::signUpForNews()
{
    Workspace::sharedWorkspace()->openURL(newsletterURL());
}
