#pragma once

#include "KLXServiceSettings.h"

#include "platform/runtime/Scheduler.h"

#include <QDateTime>
#include <QString>
#include <QUrl>

// The licence-agreement rule (shown after launch until the current version has been
// seen) and the newsletter prompt at quit, with their user defaults. Time comes from the
// scheduler's clock. Main thread.
class KLXLicenseNewsletterController
{
public:
    static constexpr qint64 CurrentLicenseAgreementVersion = 20261102;
    // The stored version must be above this one: one below the current version.
    static constexpr qint64 LicenseAgreementVersionSeenAbove = 20261101;
    static constexpr qint64 MinimumRunSeconds = 300;
    static constexpr qint64 MinimumDaysUsed = 6;
    static constexpr qint64 MaximumDaysSincePreviousUse = 2;

    static inline const QString LicenseAgreementVersionKey = QStringLiteral("licenseAgreementVersion");
    static inline const QString NewsletterSuppressedKey = QStringLiteral("newsletterSupressed2");
    static inline const QString SuppressNewsletterPromptKey = QStringLiteral("suppressNewsletterPrompt");
    static inline const QString NewsletterSubscribedKey = QStringLiteral("newsletterSubscribed2");
    static inline const QString NewsletterPromptedKey = QStringLiteral("newsletterPrompted2");
    static inline const QString DateLastPromptedKey = QStringLiteral("dateLastPrompted2");
    static inline const QString DaysUsedKey = QStringLiteral("KVDaysUsed");

    KLXLicenseNewsletterController(Scheduler *scheduler, KLXServiceSettings settings);

    // Records the current version as seen; a newer stored version stays.
    void noteLicenseAgreementDisplay();
    // Whether the agreement must be shown at launch.
    bool needsLicenseAgreement() const;

    // All of the prompt's conditions, in their order.
    bool shouldPromptNewsletter(const QDateTime &launchDate, const QDateTime &previousDateUsed) const;
    // Asks when the conditions hold; "OK" runs signUp.
    void promptNewsletterIfAppropriate(
        const QDateTime &launchDate, const QDateTime &previousDateUsed, const std::function<void()> &signUp);
    bool mayPrompt() const;
    void didPrompt();
    // Calendar days from a's day to b's day in the local time zone; negative when b's day
    // is earlier.
    static qint64 calendarDaysFromTo(const QDateTime &a, const QDateTime &b);

    QUrl newsletterURL() const;
    void signUpForNews();

private:
    QDateTime now() const;

    Scheduler &m_scheduler;
    KLXServiceSettings m_settings;
};
