/*
 * Tests how running applications, installed applications with custom shortcuts and an edited
 * application are merged into one sidebar list, and which record of such a list gets selected. The
 * fixture replaces the workspace and the distributed notification centre and gives each test a
 * temporary home; a test first puts applications, bundles and preferences in place and then calls
 * rebuild(). A rebuild takes the previous list and returns the next, so tests of repeated rebuilds
 * feed the result back in. The naming and selection tests skip rebuild() and call the functions on
 * bundles or hand-made records.
 */
#include "TestBundle.h"

#include "editor/core/KLXApplicationList.h"
#include "editor/core/KLXSidebarRules.h"
#include "platform/prefs/PreferencesService.h"
#include "platform/runtime/SharedService.h"
#include "platform/bundle/Bundle.h"
#include "store/KLXKeyloom.h"
#include "support/TemporaryHome.h"
#include "support/notify/RecordingDistributedNotificationCenter.h"
#include "support/workspace/FakeWorkspace.h"

#include <gtest/gtest.h>

namespace {
using Applications = KLXApplicationList::Applications;

class ApplicationListTest : public ::testing::Test
{
protected:
    // The preferences service is shared by the whole process, so values cached in one test could
    // show up in the next. Both hooks run while the fixture's members exist, hence with the
    // temporary home still in place.
    void SetUp() override { PreferencesService::shared().clearCache(); }
    void TearDown() override { PreferencesService::shared().clearCache(); }

    // Passes the fixture's own fixed rows each time, so a test can check that these very records
    // come back. Without an edited application the pointer is null.
    Applications rebuild(const Applications &current, const KLXApplicationList::Pointer &edited = nullptr)
    {
        return KLXApplicationList::rebuiltApplications(current, all, separator, edited);
    }
    // A null name, as the separator has, is shown as a dash so that the row still counts in a
    // comparison; an empty but non-null name would stay empty.
    static QStringList names(const Applications &applications)
    {
        QStringList list;
        for (const auto &application : applications)
            list.append(application->localizedName().isNull() ? QStringLiteral("—") : application->localizedName());
        return list;
    }
    void setCustomMenuList(const QStringList &domains)
    {
        PropertyList::Array array;
        for (const QString &domain : domains)
            array.append(PropertyList(domain));
        PreferencesService::shared().setValue(
            KLXKeyloom::CustomMenuApplicationsKey, PropertyList(array), KLXKeyloom::CustomMenuDomain);
    }
    // A missing or wrong-typed value reads as an empty list. An entry that is no string becomes an
    // empty string instead of being dropped, so it makes a comparison fail.
    QStringList customMenuList()
    {
        QStringList list;
        const PropertyList value = PreferencesService::shared().copyValue(
            KLXKeyloom::CustomMenuApplicationsKey, KLXKeyloom::CustomMenuDomain);
        if (const auto *array = value.asArray())
            for (const PropertyList &entry : *array)
                list.append(entry.asString().value_or(QString()));
        return list;
    }

    // The order of these members matters. The home is made first and removed last, each guard
    // follows the object it installs so that the override ends before the object goes, and the two
    // fixed rows are made with both overrides active.
    TemporaryHome home;
    FakeWorkspace workspace;
    ScopedOverride<Workspace> workspaceGuard { workspace };
    std::shared_ptr<RecordingDistributedNotificationCenter> distributed
        = std::make_shared<RecordingDistributedNotificationCenter>();
    ScopedOverride<DistributedNotificationCenter> distributedGuard { distributed };
    KLXApplicationList::Pointer all = KLXApplicationList::makeAllApplicationsApplication();
    KLXApplicationList::Pointer separator = KLXApplicationList::makeSeparatorApplication();
};
} // namespace

// First display: the two fixed rows, then regular running applications and installed
// customised ones by name; one record per identifier, and identifiers that differ in
// letter case are different applications; others
// running but not regular, unnamed or unidentified are left out.
TEST_F(ApplicationListTest, FirstDisplayListsRunningAndCustomisedApplicationsByName)
{
    workspace.addRunningApplication(QStringLiteral("com.example.zeta"), 10, QStringLiteral("Zeta"));
    workspace.addRunningApplication(QStringLiteral("com.example.Alpha"), 11, QStringLiteral("alpha 10"));
    workspace.addRunningApplication(QStringLiteral("com.example.ALPHA"), 12, QStringLiteral("alpha 10"));
    workspace.addRunningApplication(QStringLiteral("com.example.two"), 13, QStringLiteral("alpha 9"));
    // The agent has both an identifier and a name, so its activation policy alone keeps it off the
    // list.
    RunningApplication agent;
    agent.bundleIdentifier = QStringLiteral("com.example.agent");
    agent.localizedName = QStringLiteral("Agent");
    agent.activationPolicy = ApplicationActivationPolicy::Accessory;
    QList<RunningApplication> running = workspace.runningApplications();
    running.append(agent);
    RunningApplication unnamed;
    unnamed.bundleIdentifier = QStringLiteral("com.example.unnamed");
    running.append(unnamed);
    // The extended copy has to be handed back; appending to it does not change the workspace.
    workspace.setRunningApplications(running);

    writeTestBundle(home, QStringLiteral("Applications/Mail.app"),
        "<key>CFBundleIdentifier</key><string>com.example.Mail</string>"
        "<key>CFBundleName</key><string>Mail</string>");
    // Without any name in its information this bundle is listed by its file name, "Bare Tool".
    writeTestBundle(home, QStringLiteral("Applications/Bare Tool.app"),
        "<key>CFBundleIdentifier</key><string>com.example.Bare</string>");
    // Neither bundle is running; they get rows because they are installed and named here.
    // NSGlobalDomain adds no row beside All Applications, and the identifier without a bundle adds
    // none at all.
    setCustomMenuList({ QStringLiteral("com.example.Mail"), QStringLiteral("com.example.Bare"),
        QStringLiteral("NSGlobalDomain"), QStringLiteral("com.example.NotInstalled") });

    const Applications list = rebuild({ all, separator });
    // Numbers within names compare by value, so 9 comes before 10, and letter case is ignored, or
    // "alpha" would follow "Zeta". The two "alpha 10" rows are the identifiers Alpha and ALPHA.
    EXPECT_EQ(names(list),
        (QStringList { "All Applications", "—", "alpha 9", "alpha 10", "alpha 10", "Bare Tool", "Mail", "Zeta" }));
    EXPECT_EQ(list.at(0), all);
    EXPECT_EQ(list.at(1), separator);
}

// The list only grows: a quit application stays with its record, a running one gets its
// fresh name, and the edited application joins it.
TEST_F(ApplicationListTest, RebuildKeepsEveryRecordAndRefreshesNames)
{
    workspace.addRunningApplication(QStringLiteral("com.example.A"), 10, QStringLiteral("Aardvark"));
    workspace.addRunningApplication(QStringLiteral("com.example.B"), 11, QStringLiteral("Badger"));
    const Applications first = rebuild({ all, separator });
    // Two fixed rows and two running applications; Aardvark, first by name, is therefore at index
    // 2.
    ASSERT_EQ(first.size(), 4);
    const auto aardvark = first.at(2);

    // A is no longer running and B runs under a new name, so Aardvark can come only from the list
    // passed in.
    workspace.setRunningApplications({});
    workspace.addRunningApplication(QStringLiteral("com.example.B"), 11, QStringLiteral("Beaver"));
    const auto edited = std::make_shared<KLXAplication>(QStringLiteral("com.example.E"), QStringLiteral("Eel"));
    const Applications second = rebuild(first, edited);
    EXPECT_EQ(names(second), (QStringList { "All Applications", "—", "Aardvark", "Beaver", "Eel" }));
    EXPECT_EQ(second.at(2), aardvark);
    EXPECT_EQ(second.at(4), edited);
}

// Applications listed with saved shortcuts join the custom-menu list once; those already
// there are left alone.
TEST_F(ApplicationListTest, ListedApplicationsWithShortcutsAreRegisteredOnce)
{
    workspace.addRunningApplication(QStringLiteral("com.example.A"), 10, QStringLiteral("A"));
    workspace.addRunningApplication(QStringLiteral("com.example.B"), 11, QStringLiteral("B"));
    PropertyList::Dictionary shortcuts;
    // Only B has a saved shortcut; A is listed as well but must not be registered.
    shortcuts.insert(QStringLiteral("Close"), PropertyList(QStringLiteral("@w")));
    PreferencesService::shared().setValue(
        KLXKeyloom::UserKeyEquivalentsKey, PropertyList(shortcuts), QStringLiteral("com.example.B"));
    setCustomMenuList({ QStringLiteral("com.example.Other") });

    Applications list = rebuild({ all, separator });
    EXPECT_EQ(customMenuList(), (QStringList { "com.example.Other", "com.example.B" }));
    // The second round starts from a list that already holds B and from preferences that already
    // name it, the case in which a duplicate would appear.
    list = rebuild(list);
    EXPECT_EQ(customMenuList(), (QStringList { "com.example.Other", "com.example.B" }));
}

// Names of bundles: display name, then bundle name, localized first, else the file name
// without extension; a chosen bundle without display name takes its file name.
TEST_F(ApplicationListTest, BundlesAreNamedFromTheirInformation)
{
    const QString named = writeTestBundle(home, QStringLiteral("Applications/Named.app"),
        "<key>CFBundleIdentifier</key><string>com.example.Named</string>"
        "<key>CFBundleName</key><string>Short</string><key>CFBundleDisplayName</key><string>Display</string>");
    const QString bare = writeTestBundle(home, QStringLiteral("Applications/Bare.app"),
        "<key>CFBundleIdentifier</key><string>com.example.Bare</string><key>CFBundleName</key><string>Bare Name</string>"
        "<key>CFBundleDisplayName</key><string></string>");
    EXPECT_EQ(KLXApplicationList::localizedNameForApplicationBundle(Bundle(named)), QStringLiteral("Display"));
    EXPECT_EQ(KLXApplicationList::localizedNameForApplicationBundle(Bundle(bare)), QStringLiteral("Bare Name"));

    const auto chosen = KLXApplicationList::applicationForChosenBundle(Bundle(bare));
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->bundleIdentifier(), QStringLiteral("com.example.Bare"));
    EXPECT_EQ(chosen->localizedName(), QStringLiteral("Bare.app"));
    // The home directory itself is no application bundle, so no record is made.
    EXPECT_FALSE(KLXApplicationList::applicationForChosenBundle(Bundle(home.path())));
}

// Selection rules: the separator is never selectable; the fallback is the last record
// selected alone while listed, else All Applications, else the first selectable one.
TEST_F(ApplicationListTest, FallbackSelection)
{
    const auto a = std::make_shared<KLXAplication>(QStringLiteral("com.example.A"), QStringLiteral("A"));
    const auto b = std::make_shared<KLXAplication>(QStringLiteral("com.example.B"), QStringLiteral("B"));
    const Applications list { all, separator, a, b };
    EXPECT_EQ(KLXSidebarRules::selectableApplicationsFromApplications(list), (Applications { all, a, b }));
    EXPECT_EQ(KLXSidebarRules::fallbackSelectedApplication(list, b, all), b);
    // This record is not in the list, so being the last one selected does not help it.
    const auto gone = std::make_shared<KLXAplication>(QStringLiteral("com.example.Gone"), QStringLiteral("Gone"));
    EXPECT_EQ(KLXSidebarRules::fallbackSelectedApplication(list, gone, all), all);
    // Neither a last record nor All Applications is available here. The separator is skipped and b
    // wins by its position, not by its name.
    EXPECT_EQ(KLXSidebarRules::fallbackSelectedApplication({ separator, b, a }, nullptr, all), b);
    EXPECT_EQ(KLXSidebarRules::fallbackSelectedApplication({ separator }, nullptr, all), nullptr);
}
