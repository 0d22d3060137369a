/*
 * Runs the menu reader through the system accessibility source, from a menu bar to the finished
 * index. One test launches a bundle, waits until the workspace lists its process, reads its menus
 * and looks items up by path and title. The other builds a Qt menu bar in this program and reads
 * it through the row with a null bundle identifier. Both replace the shared accessibility source
 * for their duration, because the reader is called without a source of its own.
 */
#include "MenuTreeJson.h"
#include "TestBundle.h"

#include "platform/accessibility/FixtureAccessibilitySource.h"
#include "platform/accessibility/MenuBarAccessibilitySource.h"
#include "platform/accessibility/SystemAccessibilitySource.h"
#include "platform/runtime/SharedService.h"
#include "platform/workspace/Workspace.h"
#include "store/KLXKeyloom.h"
#include "store/KLXMenuIndex.h"
#include "store/KLXMenuReader.h"
#include "support/TemporaryHome.h"
#include "support/WaitUntil.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include <gtest/gtest.h>

using namespace MenuTreeJson;

// A real process started from a bundle in a temporary HOME: seen running, its menu bar
// read from the bundle's fixture through the element source, items found by path and
// by title.
TEST(MenuReaderEndToEndTest, RunningBundleIsSeenAndItsMenusRead)
{
    // Declared before children, so it is destroyed after it.
    TemporaryHome home;
    // Unique to this run, so a parallel run's process of the same bundle is never seen.
    const QString identifier = uniqueBundleIdentifier(QStringLiteral("com.example.Test"));
    const QString bundle = writeTestBundle(home, QStringLiteral("Applications/Test.app"),
        "<key>CFBundleIdentifier</key><string>" + identifier.toUtf8()
            + "</string>"
              "<key>CFBundleName</key><string>Test</string>"
              "<key>CFBundleExecutable</key><string>Test</string>",
        QStringLiteral("Test"));
    // The fixture has to be in the bundle before the process is read, as it supplies the menu bar
    // that the checks below expect.
    home.writeFile(QStringLiteral("Applications/Test.app/") + FixtureAccessibilitySource::FixtureRelativePath,
        menuBar({ menu(QStringLiteral("Apple"), { item(QStringLiteral("About This Mac")) }),
            menu(QStringLiteral("Test"), { item(QStringLiteral("Quit Test")) }),
            menu(QStringLiteral("File"),
                { item(QStringLiteral("Export"), { item(QStringLiteral("PDF…")) }),
                    item(QStringLiteral("Close"), {},
                        { { QStringLiteral("AXMenuItemCmdChar"), QStringLiteral("W") } }) }) }));
    // Must be in place before menuItemsForApplication is called below, as that call names no
    // source.
    ScopedOverride<AccessibilitySource> source(std::make_shared<SystemAccessibilitySource>());

    Workspace *workspace = Workspace::sharedWorkspace();
    LaunchedProcesses children;
    qint64 process = 0;
    Error error;
    ASSERT_TRUE(workspace->launchApplicationAtPath(bundle, &process, &error)) << error.description.toStdString();
    // A failing ASSERT leaves the test at once, so the process is handed over before the next one
    // can do so.
    children.add(process);
    // startDetached answers once the process exists; its exe link may lag for a moment.
    QList<RunningApplication> running;
    // running is captured by reference and keeps the answer that ended the wait. The ASSERT also
    // protects running.first() below from an empty list.
    ASSERT_TRUE(waitUntil([&] {
        running = workspace->runningApplicationsWithBundleIdentifier(identifier);
        return !running.isEmpty();
    }));
    ASSERT_EQ(running.size(), 1);
    EXPECT_EQ(running.first().localizedName, QStringLiteral("Test"));
    EXPECT_EQ(running.first().processIdentifier, process);

    KLXAplication application(identifier, QStringLiteral("Test"));
    // The tree is read while the process still runs, and the process is killed straight
    // afterwards. The look-ups below work on the items already read.
    const auto cache
        = KLXMenuReader::menuCacheForTopLevelMenuItems(KLXMenuReader::menuItemsForApplication(application));
    children.kill(process);
    ASSERT_TRUE(cache);
    const KLXMenuIndex index(cache->topLevelMenuItems, cache->leafMenuItems);
    // The path starts with the separator, which is the stored form; the index takes it like the
    // form without one.
    const auto pdf = index.menuItemMatchingFullDisplayTitle(KLXMenuPathSeparator + QStringLiteral("File")
        + KLXMenuPathSeparator + QStringLiteral("Export") + KLXMenuPathSeparator + QStringLiteral("PDF…"));
    ASSERT_TRUE(pdf);
    // Both ways of looking up must lead to the same object, not just to an equal title.
    EXPECT_EQ(index.leafMenuItemMatchingTitle(QStringLiteral("PDF…")), pdf);
    const auto close = index.leafMenuItemMatchingTitle(QStringLiteral("Close"));
    ASSERT_TRUE(close);
    // The fixture gives the letter W and no modifiers: the result is @ for the command key
    // followed by the letter in lower case.
    EXPECT_EQ(close->keyEquivalent(), QStringLiteral("@w"));
}

// The All Applications row: this program's own menu bar, its first menu only.
TEST(MenuReaderEndToEndTest, AllApplicationsRowReadsThisProgramsMenuBar)
{
    QMainWindow window;
    // The first menu added is the one that must be read; File, added last, is there to show that
    // later menus are left out.
    QMenu *system = window.menuBar()->addMenu(QStringLiteral("Keylooms"));
    system->addAction(QStringLiteral("About Keylooms"));
    // The Ctrl shortcut is expected back as @, so Ctrl with the comma reads as "@," below.
    system->addAction(QStringLiteral("Settings…"))->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    system->addSeparator();
    system->addMenu(QStringLiteral("Services"))->addAction(QStringLiteral("Nothing"));
    system->addAction(QStringLiteral("Quit Keylooms"))->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    window.menuBar()->addMenu(QStringLiteral("File"))->addAction(QStringLiteral("New"));

    ScopedOverride<AccessibilitySource> source(std::make_shared<SystemAccessibilitySource>());
    // Has to follow the override above, since it installs into whichever source is shared at that
    // moment.
    MenuBarAccessibilitySource::installIntoSharedSource(window.menuBar());

    // The null identifier is what selects this program's own menu bar; the title is not what
    // decides it.
    KLXAplication allApplications(QString(), QStringLiteral("All Applications"));
    const auto top = KLXMenuReader::menuItemsForApplication(allApplications);
    ASSERT_TRUE(top);
    ASSERT_EQ(top->size(), 1);
    const auto menu = top->first();
    EXPECT_EQ(menu->title(), QStringLiteral("Keylooms"));
    QStringList titles;
    for (const auto &child : menu->children())
        titles.append(child->title());
    // The children keep their menu order, the separator is gone, and Services stays although it
    // has a submenu.
    EXPECT_EQ(titles, (QStringList { "About Keylooms", "Settings…", "Services", "Quit Keylooms" }));
    const KLXMenuIndex index(*top, KLXMenuReader::menuCacheForTopLevelMenuItems(top)->leafMenuItems);
    const auto quit = index.leafMenuItemMatchingTitle(QStringLiteral("Quit Keylooms"));
    ASSERT_TRUE(quit);
    EXPECT_EQ(quit->keyEquivalent(), QStringLiteral("@q"));
    EXPECT_EQ(index
                  .menuItemMatchingFullDisplayTitle(
                      QStringLiteral("Keylooms") + KLXMenuPathSeparator + QStringLiteral("Settings…"))
                  ->keyEquivalent(),
        QStringLiteral("@,"));
}
