// The support and feedback window, its attachments, web pages of the Help menu and the
// console log.
#include "app/KLXAppDelegate.h"

#include "app/services/KLXServiceSettings.h"
#include "app/services/KLXSupportController.h"
#include "frameworks/tellwick/TellwickIO.h"

// Made on first use, even from a const method, and then shared by all the forwarding methods
// below, so attachments and the log message reach the same controller.
KLXSupportController &KLXAppDelegate::supportController() const
{
    if (!m_supportController)
        m_supportController = std::make_unique<KLXSupportController>(KLXServiceSettings::build());
    return *m_supportController;
}

TellwickIO *KLXAppDelegate::sharedTellwick()
{
    // The pointer is never null, but the object is reached through the controller, which the
    // delegate owns. Callers must not delete it or keep it beyond the delegate's life.
    return &supportController().sharedTellwick();
}

void KLXAppDelegate::openSupportAndFeedbackWindow(QObject *)
{
    // The sender is dropped and the delegate passed instead, so contactSupport also arrives with
    // the delegate as sender.
    supportController().openSupportAndFeedbackWindow(this);
}

void KLXAppDelegate::contactSupport(QObject *sender)
{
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

QString KLXAppDelegate::crashReporterLogMessage() const
{
    return supportController().crashReporterLogMessage();
}

void KLXAppDelegate::setCrashReporterLogMessage(const QString &message)
{
    supportController().setCrashReporterLogMessage(message);
}

void KLXAppDelegate::gatherLogContent(std::function<void(const QString &)> completion)
{
    supportController().gatherLogContent(std::move(completion));
}
