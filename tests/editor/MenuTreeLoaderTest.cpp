#include "MenuTreeJson.h"

#include "editor/core/KLXMenuTreeLoader.h"
#include "platform/accessibility/AXAttributes.h"
#include "platform/accessibility/FixtureAccessibilitySource.h"
#include "platform/runtime/SharedService.h"
#include "support/runtime/ManualScheduler.h"
#include "support/workspace/FakeWorkspace.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QThreadPool>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace MenuTreeJson;

namespace {
using Loader = KLXMenuTreeLoader;

// Two running applications with menu bars, every read of a menu bar counted; the
// loader's time runs on a manual scheduler.
class MenuTreeLoaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        workspace.addRunningApplication(QStringLiteral("com.example.Editor"), 4101, QStringLiteral("Editor"));
        workspace.addRunningApplication(QStringLiteral("com.example.Viewer"), 4102, QStringLiteral("Viewer"));
        source->setTree(4101, menuBar({ menu(QStringLiteral("File"), { item(QStringLiteral("Close")) }) }));
        source->setTree(4102,
            menuBar({ menu(QStringLiteral("Viewer"), { item(QStringLiteral("Quit Viewer")) }),
                menu(QStringLiteral("View"), { item(QStringLiteral("Zoom"), { item(QStringLiteral("In")) }) }) }));
        source->setFaultHook([this](const QString &role, const QString &, const QString &attribute) {
            if (role == QStringLiteral("AXApplication") && attribute == AXAttributes::MenuBar) {
                ++reads;
                if (failReads)
                    return FixtureFault { AXError::CannotComplete, 0ms };
            }
            return FixtureFault {};
        });
    }

    static void settle()
    {
        for (int round = 0; round < 4; ++round) {
            QThreadPool::globalInstance()->waitForDone();
            QCoreApplication::processEvents();
        }
    }
    void advance(std::chrono::milliseconds by)
    {
        scheduler.advance(by);
        settle();
    }
    static QString firstTitle(const std::optional<Loader::MenuItems> &items)
    {
        return items && !items->isEmpty() ? items->first()->title() : QString();
    }

    ManualScheduler scheduler;
    FakeWorkspace workspace;
    ScopedOverride<Workspace> workspaceGuard { workspace };
    std::shared_ptr<FixtureAccessibilitySource> source = std::make_shared<FixtureAccessibilitySource>();
    ScopedOverride<AccessibilitySource> sourceGuard { source };
    bool mayRead = true;
    bool failReads = false;
    int reads = 0;
    Loader loader { [this] { return mayRead; }, &scheduler };
    std::shared_ptr<KLXAplication> editor = std::make_shared<KLXAplication>(QStringLiteral("com.example.Editor"), QStringLiteral("Editor"));
    std::shared_ptr<KLXAplication> viewer = std::make_shared<KLXAplication>(QStringLiteral("com.example.Viewer"), QStringLiteral("Viewer"));
};
} // namespace

// Requests within half a second read once, half a second after the last; the published
// tree is split and cached, shown again at once, and dropped when its application is
// activated (the edited one is read again, another only loses its cache). Without the
// permission nothing is read.
TEST_F(MenuTreeLoaderTest, ReadsOnceAfterTheLastRequestAndCachesTheTree)
{
    QSignalSpy published(&loader, &Loader::menuItemsPublished);
    loader.setApplication(editor);
    loader.loadApplicationMenuItems();
    advance(300ms);
    loader.setApplication(viewer);
    loader.loadApplicationMenuItems();
    advance(499ms);
    EXPECT_EQ(reads, 0);
    advance(1ms);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(published.size(), 1);
    EXPECT_EQ(firstTitle(loader.topLevelMenuItems()), QStringLiteral("View"));
    ASSERT_TRUE(loader.allMenuItems());
    EXPECT_EQ(loader.allMenuItems()->size(), 3); // Quit Viewer, Zoom, In
    EXPECT_EQ(firstTitle(loader.nodeMenuItems()), QStringLiteral("Zoom"));
    EXPECT_EQ(firstTitle(loader.leafMenuItems()), QStringLiteral("In"));
    EXPECT_TRUE(viewer->menuCache());
    EXPECT_FALSE(editor->menuCache());

    loader.setApplication(editor);
    loader.loadApplicationMenuItems();
    advance(500ms);
    loader.setApplication(viewer); // cached: shown before any time passes, nothing read
    loader.loadApplicationMenuItems();
    EXPECT_EQ(firstTitle(loader.topLevelMenuItems()), QStringLiteral("View"));
    advance(5s);
    EXPECT_EQ(reads, 2);

    loader.applicationDidActivate(QStringLiteral("com.example.Editor"), { editor, viewer });
    EXPECT_FALSE(editor->menuCache());
    EXPECT_TRUE(loader.topLevelMenuItems());
    loader.applicationDidActivate(QStringLiteral("com.example.Viewer"), { editor, viewer });
    EXPECT_FALSE(loader.topLevelMenuItems());
    mayRead = false;
    advance(5s);
    EXPECT_EQ(reads, 2);
    EXPECT_FALSE(loader.topLevelMenuItems());
    mayRead = true;
    loader.reloadApplicationMenuItems();
    advance(500ms);
    EXPECT_EQ(reads, 3);
    EXPECT_EQ(firstTitle(loader.topLevelMenuItems()), QStringLiteral("View"));
}

// After the edited application launched: a read half a second later, then one every two
// seconds, eleven steps at most; the chain ends early when a tree arrives or another
// application is edited.
TEST_F(MenuTreeLoaderTest, RetriesAfterALaunchUntilATreeArrives)
{
    loader.setApplication(editor);
    failReads = true;
    loader.applicationDidLaunch(QStringLiteral("com.example.Viewer")); // not edited: nothing
    advance(30s);
    EXPECT_EQ(reads, 0);

    loader.applicationDidLaunch(QStringLiteral("com.example.Editor"));
    advance(500ms);
    EXPECT_EQ(reads, 1);
    for (int step = 1; step <= 11; ++step) {
        advance(2s);
        EXPECT_EQ(reads, 1 + step) << "step " << step;
    }
    advance(30s);
    EXPECT_EQ(reads, 12);

    loader.applicationDidLaunch(QStringLiteral("com.example.Editor"));
    advance(2500ms);
    EXPECT_EQ(reads, 14);
    failReads = false;
    advance(2s);
    EXPECT_EQ(reads, 15);
    EXPECT_TRUE(loader.topLevelMenuItems());
    advance(30s);
    EXPECT_EQ(reads, 15);

    editor->setMenuCache(std::nullopt);
    loader.setApplication(editor);
    failReads = true;
    loader.applicationDidLaunch(QStringLiteral("com.example.Editor"));
    advance(2500ms);
    EXPECT_EQ(reads, 17);
    loader.setApplication(viewer);
    advance(30s);
    EXPECT_EQ(reads, 17);
}

// A read whose application is no longer the edited one by the time it is published is
// neither shown nor cached; the synchronous read has published before it returns.
TEST_F(MenuTreeLoaderTest, ReadsForAnApplicationNoLongerEditedAreDropped)
{
    QSignalSpy published(&loader, &Loader::menuItemsPublished);
    loader.setApplication(editor);
    loader.loadMenuItems(false);
    loader.setApplication(viewer);
    settle();
    EXPECT_EQ(reads, 1);
    EXPECT_FALSE(editor->menuCache());
    EXPECT_FALSE(loader.topLevelMenuItems());
    EXPECT_TRUE(published.isEmpty());

    loader.loadMenuItems(true);
    EXPECT_EQ(firstTitle(loader.topLevelMenuItems()), QStringLiteral("View"));
    EXPECT_TRUE(viewer->menuCache());
    EXPECT_EQ(published.size(), 1);
    loader.loadMenuItems(true); // loaded: nothing is read
    EXPECT_EQ(reads, 2);
}
