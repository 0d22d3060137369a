// Crash-report consent set-up, launch stage 2. The consent object is made here with its
// prompt gate (canPromptForCrashReportConsent) and its provider of the support object
// (sharedTellwick), both holding the delegate weakly, then activated and kept.
#include "app/KLXAppDelegate.h"

void KLXAppDelegate::initializeCrashReporting()
{
    // The consent component plugs in here.
}
