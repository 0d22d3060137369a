/*
 * Adds applications to the list that runningApplications() returns.
 */
#include "FakeWorkspace.h"

void FakeWorkspace::addRunningApplication(
    const QString &bundleIdentifier, qint64 processIdentifier, const QString &localizedName)
{
    RunningApplication application;
    application.bundleIdentifier = bundleIdentifier;
    application.processIdentifier = processIdentifier;
    // Only a null name falls back to the identifier; an empty, non-null one is kept.
    application.localizedName = localizedName.isNull() ? bundleIdentifier : localizedName;
    m_running.append(application);
}
