// The shell's services: software updates, the support window and the licence and
// newsletter rules. Until they are built these do nothing and the update and news items
// stay disabled.
#include "app/KLXAppDelegate.h"

void KLXAppDelegate::loadUpdater()
{
}

void KLXAppDelegate::checkForUpdates(QObject *sender)
{
    Q_UNUSED(sender);
}

void KLXAppDelegate::checkForNews(QObject *sender)
{
    Q_UNUSED(sender);
}

bool KLXAppDelegate::validateMenuItem(const QString &action) const
{
    // Both items depend on an updater being present; any other action that arrives here is
    // reported as enabled.
    if (action == QLatin1String("checkForUpdates:") || action == QLatin1String("checkForNews:"))
        return m_updater != nullptr;
    return true;
}

QString KLXAppDelegate::updateUUID()
{
    return {};
}

QHash<QString, QString> KLXAppDelegate::httpHeadersForUpdaterRequests()
{
    return {};
}

void KLXAppDelegate::processResponseHeaders(const QHash<QString, QString> &headers)
{
    Q_UNUSED(headers);
}

// Callers have to accept null here; the crash-report consent receives this result through its
// provider.
TellwickIO *KLXAppDelegate::sharedTellwick()
{
    return nullptr;
}

void KLXAppDelegate::openSupportAndFeedbackWindow(QObject *sender)
{
    Q_UNUSED(sender);
}

void KLXAppDelegate::contactSupport(QObject *sender)
{
    // Has no behaviour of its own, so the Help menu item follows whatever
    // openSupportAndFeedbackWindow does.
    openSupportAndFeedbackWindow(sender);
}

void KLXAppDelegate::showURL(QObject *sender)
{
    Q_UNUSED(sender);
}

void KLXAppDelegate::attachPreferences(QObject *sender)
{
    Q_UNUSED(sender);
}

void KLXAppDelegate::attachConsoleLog(QObject *sender)
{
    Q_UNUSED(sender);
}

QString KLXAppDelegate::crashReporterLogMessage() const
{
    return {};
}

void KLXAppDelegate::setCrashReporterLogMessage(const QString &message)
{
    Q_UNUSED(message);
}

void KLXAppDelegate::gatherLogContent(std::function<void(const QString &)> completion)
{
    Q_UNUSED(completion);
}

void KLXAppDelegate::noteLicenseAgreementDisplay()
{
}

void KLXAppDelegate::showLicenseAgreement(QObject *sender)
{
    Q_UNUSED(sender);
}

void KLXAppDelegate::showLicenseAgreementIfNeeded()
{
}

void KLXAppDelegate::promptNewsletterIfAppropriate()
{
}

bool KLXAppDelegate::mayPrompt() const
{
    // Answering false tells anyone who asks first that no prompt may be shown.
    return false;
}

void KLXAppDelegate::didPrompt()
{
}

qint64 KLXAppDelegate::calendarDaysFromTo(const QDateTime &from, const QDateTime &to)
{
    // Counts changes of date in local time, not spans of 24 hours: from 23:50 to 00:10 the next
    // day is 1, from 00:10 to 23:50 on one day is 0. The result is negative when the second date
    // is earlier.
    return from.toLocalTime().date().daysTo(to.toLocalTime().date());
}

void KLXAppDelegate::signUpForNews(QObject *sender)
{
    Q_UNUSED(sender);
}
