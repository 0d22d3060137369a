#pragma once

#include "MenuTreeJson.h"
#include "support/TemporaryHome.h"
#include "support/notify/RecordingDistributedNotificationCenter.h"
#include "support/runtime/ManualScheduler.h"
#include "support/ui/FakePasteboard.h"
#include "support/ui/ScriptedAlertPresenter.h"
#include "support/ui/ScriptedPanelPresenter.h"
#include "support/workspace/FakeWorkspace.h"

#include "frameworks/permora/PermoraRequestStatusCenter.h"
#include "platform/accessibility/FixtureAccessibilitySource.h"
#include "platform/prefs/PreferencesService.h"
#include "platform/runtime/SharedService.h"
#include "platform/ui/Pasteboard.h"
#include "store/KLXKeyloom.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <memory>

// One simulated account for editor tests: a temporary HOME, a workspace whose running
// applications the test names, menu bars from fixture trees, a pasteboard, scripted
// alerts and panels, both permissions granted unless the test says otherwise, a
// recording distributed centre and a manual scheduler.
class EditorEnvironment
{
public:
    EditorEnvironment()
    {
        KLXKeyloom::resetUsageSessionForTesting();
        PreferencesService::shared().clearCache();
        setPermission(PermoraPrivacyFullDiskAccess, true);
        setPermission(PermoraPrivacyAssistive, true);
    }
    ~EditorEnvironment()
    {
        settle();
        PreferencesService::shared().clearCache();
    }

    void setPermission(const QString &identifier, bool granted)
    {
        permissions->setStatusOverride(identifier, granted ? PermoraStatusGranted : PermoraStatusDenied);
    }

    // A running regular application whose menu bar is the given fixture tree.
    void addRunningApplication(const QString &bundleIdentifier, qint64 processIdentifier, const QString &name,
        const QByteArray &menuBarJson = QByteArray())
    {
        workspace.addRunningApplication(bundleIdentifier, processIdentifier, name);
        if (!menuBarJson.isEmpty())
            source->setTree(processIdentifier, menuBarJson);
    }

    // Lets background work finish and its queued results land, several rounds deep.
    static void settle()
    {
        for (int round = 0; round < 6; ++round) {
            QThreadPool::globalInstance()->waitForDone();
            QCoreApplication::processEvents();
        }
    }

    static QString preferencesFile(const QString &domain)
    {
        return QStringLiteral("Library/Preferences/%1.plist").arg(domain);
    }
    void writeShortcuts(const QString &domain, const PropertyList::Dictionary &entries)
    {
        PropertyList::Dictionary file;
        file.insert(KLXKeyloom::UserKeyEquivalentsKey, PropertyList(entries));
        home.writeFile(preferencesFile(domain), PropertyList(file).serialize(PropertyList::Format::Xml));
    }
    PropertyList savedShortcuts(const QString &domain) const
    {
        return PropertyList::parse(home.readFile(preferencesFile(domain))).value(KLXKeyloom::UserKeyEquivalentsKey);
    }

    // First: the workspace and others schedule on it until they are gone.
    ManualScheduler scheduler;
    TemporaryHome home;
    FakeWorkspace workspace;
    std::shared_ptr<RecordingDistributedNotificationCenter> distributed
        = std::make_shared<RecordingDistributedNotificationCenter>();
    ScopedOverride<DistributedNotificationCenter> distributedGuard { distributed };
    std::shared_ptr<FakePasteboard> pasteboard = std::make_shared<FakePasteboard>();
    std::shared_ptr<FixtureAccessibilitySource> source = std::make_shared<FixtureAccessibilitySource>();
    ScriptedAlertPresenter alerts;
    ScriptedPanelPresenter panels;
    std::shared_ptr<PermoraRequestStatusCenter> permissions = std::make_shared<PermoraRequestStatusCenter>(&scheduler);

private:
    ScopedOverride<Scheduler> m_schedulerGuard { scheduler };
    ScopedOverride<Workspace> m_workspaceGuard { workspace };
    ScopedOverride<Pasteboard> m_pasteboardGuard { pasteboard };
    ScopedOverride<AccessibilitySource> m_sourceGuard { source };
    ScopedOverride<AlertPresenter> m_alertGuard { alerts };
    ScopedOverride<PanelPresenter> m_panelGuard { panels };
    ScopedOverride<PermoraRequestStatusCenter> m_permissionsGuard { permissions };
};
