// Crash-report consent set-up, launch stage 2. The consent object is made here with its
// prompt gate (canPromptForCrashReportConsent) and its provider of the support object
// (sharedTellwick), both holding the delegate weakly, then activated and kept.
#include "app/KLXAppDelegate.h"

#include "crashreporting/KVCrashReportingConsent.h"

#include <QPointer>

void KLXAppDelegate::initializeCrashReporting()
{
    if (m_crashReportingConsent)
        return;
    auto consent = std::make_shared<KVCrashReportingConsent>(&m_scheduler);
    QPointer<KLXAppDelegate> weakSelf(this);
    consent->setPromptGate([weakSelf] { return weakSelf && weakSelf->canPromptForCrashReportConsent(); });
    consent->setTellwickProvider([weakSelf]() -> TellwickIO * { return weakSelf ? weakSelf->sharedTellwick() : nullptr; });
    consent->activate();
    m_crashReportingConsent = std::move(consent);
}
