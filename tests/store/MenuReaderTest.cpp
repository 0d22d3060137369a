#include "FakeWorkspace.h"
#include "MenuTreeJson.h"
#include "support/runtime/ManualScheduler.h"

#include "platform/accessibility/FixtureAccessibilitySource.h"
#include "platform/log/SystemLog.h"
#include "platform/runtime/SharedService.h"
#include "store/KLXAplication.h"
#include "store/KLXKeyloom.h"
#include "store/KLXMenuIndex.h"
#include "store/KLXMenuReader.h"

#include <QCollator>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace MenuTreeJson;
using Items = KLXMenuItem::Items;

namespace {
const QString OtherIdentifier = QStringLiteral("com.example.Other");
constexpr qint64 OtherProcess = 4242;

QStringList titles(const Items &items)
{
    QStringList list;
    for (const auto &item : items)
        list.append(item->title());
    return list;
}

// Returns the first child with the title, or null. Most callers use the result directly, so a
// title missing from the tree crashes the test instead of failing a check.
KLXMenuItem::ConstPointer child(const KLXMenuItem::ConstPointer &item, const QString &title)
{
    for (const auto &candidate : item->children()) {
        if (candidate->title() == title)
            return candidate;
    }
    return nullptr;
}

KLXMenuItem::ConstPointer top(const Items &items, const QString &title)
{
    for (const auto &item : items) {
        if (item->title() == title)
            return item;
    }
    return nullptr;
}

QJsonObject shortcut(const QString &character, int modifiers)
{
    return { { QStringLiteral("AXMenuItemCmdChar"), character },
        { QStringLiteral("AXMenuItemCmdModifiers"), modifiers } };
}

// U+2713 is the check mark character; an item with this mark is expected to report hasCheckmark.
const QJsonObject Checked { { QStringLiteral("AXMenuItemMarkChar"), QString(QChar(0x2713)) } };

// A menu bar with every rule of the children in it.
QByteArray sampleMenuBar()
{
    return menuBar({
        menu(QStringLiteral("Apple"),
            { item(QStringLiteral("About This Mac")), item(QStringLiteral("System Settings…, 2 updates")),
                item(QStringLiteral("Recent Items"), { item(QStringLiteral("Clear Menu")) }), separator() }),
        menu(QStringLiteral("Other"),
            { item(QStringLiteral("About Other")), item(QStringLiteral("Services"), { item(QStringLiteral("Mail")) }),
                item(QStringLiteral("Hide Other"), {}, shortcut(QStringLiteral("H"), 0)) }),
        menu(QStringLiteral("View"),
            { item(QStringLiteral("Show Toolbar")), item(QStringLiteral("Mark"), {}, Checked),
                item(QStringLiteral("Zoom"), { item(QStringLiteral("In")) }), item(QStringLiteral("Later")) }),
        menu(QStringLiteral("Format"),
            { item(QStringLiteral("as Icons")), item(QStringLiteral("Plain")),
                item(QStringLiteral("Arrange by "), { item(QStringLiteral("Name")) }),
                item(QStringLiteral("Sort By"), { item(QStringLiteral("Kind")) }),
                QJsonObject { { QStringLiteral("AXRole"), QStringLiteral("AXStaticText") },
                    { QStringLiteral("AXTitle"), QStringLiteral("Not an item") } },
                item(QStringLiteral("Open"), {}, shortcut(QStringLiteral("O"), 1)),
                item(QStringLiteral("Close"), {},
                    { { QStringLiteral("AXMenuItemCmdGlyph"), 27 },
                        { QStringLiteral("AXMenuItemCmdModifiers"), 8 } }) }),
        menu(QString(), { item(QStringLiteral("Hidden")) }),
    });
}

class MenuReaderTest : public ::testing::Test
{
protected:
    // The reader finds a process through the workspace, so without this entry a read for
    // OtherIdentifier would give no tree.
    void SetUp() override { workspace.addRunningApplication(OtherIdentifier, OtherProcess); }

    std::optional<Items> read(const QByteArray &json, const QString &bundleIdentifier = OtherIdentifier,
        const KLXMenuReadLimits &limits = KLXMenuReadLimits())
    {
        // A null identifier stands for the All Applications row, which reads this program's own
        // menus, so the tree has to be stored under this process's id.
        const qint64 process = bundleIdentifier.isNull() ? QCoreApplication::applicationPid() : OtherProcess;
        QString error;
        EXPECT_TRUE(source->setTree(process, json, &error)) << error.toStdString();
        return readTree(bundleIdentifier, limits);
    }

    // Separate from read so that a test can prepare the source differently, or ask for another
    // application than the one whose tree was set.
    std::optional<Items> readTree(
        const QString &bundleIdentifier = OtherIdentifier, const KLXMenuReadLimits &limits = KLXMenuReadLimits())
    {
        KLXAplication application(bundleIdentifier, QStringLiteral("Other"));
        return KLXMenuReader::menuItemsForApplication(application, *source, limits);
    }

    FakeWorkspace workspace;
    // Members are built in order and destroyed in reverse, so workspace must stay above the
    // override that refers to it.
    ScopedOverride<Workspace> workspaceInstalled { workspace };
    // Stalls injected into the source pass on this clock, not in real time.
    ManualScheduler scheduler;
    // Keeps a pointer to scheduler and so must be declared after it. The resolver is empty because
    // these trees are set directly and not found in a bundle.
    std::shared_ptr<FixtureAccessibilitySource> source
        = std::make_shared<FixtureAccessibilitySource>(FixtureAccessibilitySource::BundleResolver(), &scheduler);
};
} // namespace

TEST_F(MenuReaderTest, OtherApplicationTreeIsPrunedSortedAndFlagged)
{
    const std::optional<Items> tree = read(sampleMenuBar());
    ASSERT_TRUE(tree);
    // Alphabetical, not menu-bar order; the untitled menu is gone.
    EXPECT_EQ(titles(*tree), (QStringList { "Apple", "Format", "Other", "View" }));

    const auto apple = top(*tree, QStringLiteral("Apple"));
    // Recent Items and the separator are dropped here, and the ", 2 updates" ending is cut from
    // the settings title.
    EXPECT_EQ(titles(apple->children()), (QStringList { "About This Mac", "System Settings…" }));
    const auto other = top(*tree, QStringLiteral("Other"));
    // Services is dropped from the application's own menu along with its child Mail.
    EXPECT_EQ(titles(other->children()), (QStringList { "About Other", "Hide Other" }));

    // A checked item marks every item of its menu, earlier ones too, but not deeper ones.
    const auto view = top(*tree, QStringLiteral("View"));
    for (const auto &item : view->children())
        EXPECT_TRUE(item->prefersFullTitle()) << item->title().toStdString();
    EXPECT_TRUE(child(view, QStringLiteral("Mark"))->hasCheckmark());
    // Zoom itself carries the flag because Mark is its sibling; In lies one level further down and
    // does not get it.
    EXPECT_FALSE(child(child(view, QStringLiteral("Zoom")), QStringLiteral("In"))->prefersFullTitle());

    const auto format = top(*tree, QStringLiteral("Format"));
    // Only the top level is sorted: these children keep their menu order. The entry with the
    // static text role is left out.
    EXPECT_EQ(
        titles(format->children()), (QStringList { "as Icons", "Plain", "Arrange by ", "Sort By", "Open", "Close" }));
    // Format has no checked item, so the flag comes from the titles. "as Icons" has it and Plain
    // does not; Name has it below "Arrange by ", while Kind below "Sort By" does not. The trailing
    // space and the lower case must therefore survive the read.
    EXPECT_TRUE(child(format, QStringLiteral("as Icons"))->prefersFullTitle());
    EXPECT_FALSE(child(format, QStringLiteral("Plain"))->prefersFullTitle());
    EXPECT_TRUE(child(child(format, QStringLiteral("Arrange by ")), QStringLiteral("Name"))->prefersFullTitle());
    EXPECT_FALSE(child(child(format, QStringLiteral("Sort By")), QStringLiteral("Kind"))->prefersFullTitle());

    // Modifiers 1 adds $ for Shift after the @ for the command key, and the letter O is stored in
    // lower case.
    EXPECT_EQ(child(format, QStringLiteral("Open"))->keyEquivalent(), QStringLiteral("@$o"));
    // The shortcut comes from the glyph number instead of a character, and modifiers 8 leaves out
    // the @, so the symbol stands alone.
    EXPECT_EQ(child(format, QStringLiteral("Close"))->keyEquivalent(), QString(QChar(0x238B)));
    EXPECT_EQ(child(other, QStringLiteral("Hide Other"))->keyEquivalent(), QStringLiteral("@h"));
    // No shortcut is a null string, not just an empty one.
    EXPECT_TRUE(child(format, QStringLiteral("Plain"))->keyEquivalent().isNull());

    const auto name = child(child(format, QStringLiteral("Arrange by ")), QStringLiteral("Name"));
    // Parents are listed from the top level down, without the item itself.
    EXPECT_EQ(name->parentTitles(), (QStringList { "Format", "Arrange by " }));
    EXPECT_EQ(name->fullDisplayTitle(),
        QStringLiteral("Format") + KLXMenuPathSeparator + QStringLiteral("Arrange by ") + KLXMenuPathSeparator
            + QStringLiteral("Name"));
    EXPECT_EQ(format->fullDisplayTitle(), QStringLiteral("Format"));
    EXPECT_TRUE(format->parentTitles().isEmpty());
}

TEST_F(MenuReaderTest, AllApplicationsRowReadsOnlyThisProgramsSystemMenuUntrimmed)
{
    const std::optional<Items> tree = read(sampleMenuBar(), QString());
    ASSERT_TRUE(tree);
    ASSERT_EQ(titles(*tree), QStringList { "Apple" });
    // The same Apple menu as in the test above, but with its update count and Recent Items kept.
    // The separator is dropped here as well.
    EXPECT_EQ(titles(tree->first()->children()),
        (QStringList { "About This Mac", "System Settings…, 2 updates", "Recent Items" }));
}

TEST_F(MenuReaderTest, FlatteningListsEveryItemBelowTheTopLevelOnceSortedByTitle)
{
    const std::optional<Items> tree = read(menuBar({
        menu(QStringLiteral("Apple"), {}),
        menu(QStringLiteral("File"),
            { item(QStringLiteral("Open")), separator(),
                item(QStringLiteral("Recent"), { item(QStringLiteral("Clear")) }) }),
        menu(QStringLiteral("Edit"),
            { item(QStringLiteral("Copy")), item(QStringLiteral("item 10")), item(QStringLiteral("Item 9")) }),
    }));
    ASSERT_TRUE(tree);
    const std::optional<KLXAplication::MenuCache> cache = KLXMenuReader::menuCacheForTopLevelMenuItems(tree);
    ASSERT_TRUE(cache);
    // Case-blind, and numbers by value.
    EXPECT_EQ(titles(cache->allMenuItems), (QStringList { "Clear", "Copy", "Item 9", "item 10", "Open", "Recent" }));
    // An item with children is a node and one without is a leaf, so Recent moves to this list
    // while its child Clear is among the leaves.
    EXPECT_EQ(titles(cache->nodeMenuItems), QStringList { "Recent" });
    EXPECT_EQ(titles(cache->leafMenuItems), (QStringList { "Clear", "Copy", "Item 9", "item 10", "Open" }));
    // No tree stays no tree: a missing value must not turn into an empty list, which would look
    // like an application without menu items.
    EXPECT_FALSE(KLXMenuReader::allMenuItemsForTopLevelMenuItems(std::nullopt));
    EXPECT_FALSE(KLXMenuReader::menuCacheForTopLevelMenuItems(std::nullopt));
}

// The index built from the tree alone takes its leaves as the cache does: below the top
// level only, every leaf of a shadowed subtree too; it must answer as one given the list.
TEST_F(MenuReaderTest, IndexFromTheTreeAnswersAsIndexFromTheLeafList)
{
    // Covers the cases where the two ways of collecting leaves could differ: a childless top-level
    // menu, two Recent menus side by side, and Show both in the shadowed one and under Edit.
    const std::optional<Items> tree = read(menuBar({
        menu(QStringLiteral("Apple"), {}),
        menu(QStringLiteral("File"),
            { item(QStringLiteral("Open")), item(QStringLiteral("Recent"), { item(QStringLiteral("Clear")) }),
                item(QStringLiteral("Recent"), { item(QStringLiteral("Purge")), item(QStringLiteral("Show")) }) }),
        menu(QStringLiteral("Edit"), { item(QStringLiteral("Show")), item(QStringLiteral("Apple")) }),
    }));
    ASSERT_TRUE(tree);
    const auto cache = KLXMenuReader::menuCacheForTopLevelMenuItems(tree);
    const KLXMenuIndex fromTree(cache->topLevelMenuItems);
    const KLXMenuIndex fromList(cache->topLevelMenuItems, cache->leafMenuItems);

    // A null and an empty title are both probed, followed by a title that does not occur.
    QStringList probes { QString(), QStringLiteral(""), QStringLiteral("Nope") };
    for (const auto &item : cache->allMenuItems + cache->topLevelMenuItems) {
        probes.append(item->title());
        probes.append(item->fullDisplayTitle());
        // The stored form with a separator at both ends, next to the plain form above.
        probes.append(KLXMenuPathSeparator + item->fullDisplayTitle() + KLXMenuPathSeparator);
    }
    for (const QString &probe : probes) {
        EXPECT_EQ(fromTree.leafMenuItemMatchingTitle(probe), fromList.leafMenuItemMatchingTitle(probe))
            << probe.toStdString();
        EXPECT_EQ(fromTree.menuItemMatchingFullDisplayTitle(probe), fromList.menuItemMatchingFullDisplayTitle(probe))
            << probe.toStdString();
    }
    // The top-level Apple menu has no children but is no leaf; the item is.
    const auto apple = fromTree.leafMenuItemMatchingTitle(QStringLiteral("Apple"));
    ASSERT_TRUE(apple);
    // Tells the item under Edit from the top-level menu, which has the same title but no parents.
    EXPECT_EQ(apple->parentTitles(), QStringList { "Edit" });
    // Purge is out of reach by path behind the first Recent, yet a unique leaf.
    EXPECT_TRUE(fromTree.leafMenuItemMatchingTitle(QStringLiteral("Purge")));
    EXPECT_FALSE(fromTree.menuItemMatchingFullDisplayTitle(QStringLiteral("File") + KLXMenuPathSeparator
        + QStringLiteral("Recent") + KLXMenuPathSeparator + QStringLiteral("Purge")));
    // One Show lies below the second Recent, out of reach by path, yet it still counts and makes
    // the title ambiguous.
    EXPECT_FALSE(fromTree.leafMenuItemMatchingTitle(QStringLiteral("Show")));
}

TEST_F(MenuReaderTest, AnApplicationThatIsNotRunningHasNoTree)
{
    // The source does have a tree for the process, so the missing result can only come from the
    // identifier not being among the running applications.
    source->setTree(OtherProcess, sampleMenuBar());
    EXPECT_FALSE(readTree(QStringLiteral("com.example.NotRunning")));
}

TEST_F(MenuReaderTest, EmptyItemGivesNoTitleAndNoChildren)
{
    const KLXMenuItem::Pointer item = KLXMenuItem::initWithElement(AXElement(), true);
    EXPECT_TRUE(item->title().isNull());
    EXPECT_TRUE(item->children().isEmpty());
    // This comparison holds for a null and for an empty string alike, so it does not tell which of
    // them is returned.
    EXPECT_EQ(item->fullDisplayTitle(), QString());
}

TEST_F(MenuReaderTest, SetTitleAndSetParentRefreshTheDerivedTitles)
{
    // The items are linked by setParent alone; the parent's own list of children is not filled and
    // is not needed for the titles.
    auto parent = std::make_shared<KLXMenuItem>();
    parent->setTitle(QStringLiteral("File"));
    auto item = std::make_shared<KLXMenuItem>();
    item->setTitle(QStringLiteral("Open"));
    EXPECT_EQ(item->fullDisplayTitle(), QStringLiteral("Open"));
    item->setParent(parent);
    EXPECT_EQ(item->fullDisplayTitle(), QStringLiteral("File") + KLXMenuPathSeparator + QStringLiteral("Open"));
    // The title changes after the parent was set, so the path has to be derived again from both:
    // File stays and Open becomes Close.
    item->setTitle(QStringLiteral("Close"));
    EXPECT_EQ(item->hierarchyTitles(), (QStringList { "File", "Close" }));
}

// Hostile trees and sources: each row ends in no tree, or in a bounded tree with a log line.
namespace {
struct HostileCase
{
    const char *name;
    std::function<QByteArray()> fixture; // written as the bundle's fixture file
    FixtureAccessibilitySource::FaultHook faults;
    KLXMenuReadLimits limits;
    bool expectTree;
    QStringList expectedTopLevel; // checked when a tree is expected
    QString expectedLog; // a line that must start with this, when not empty
    // Left at -1, the number of items is not checked.
    qint64 expectedItemsAtMost = -1;
};
// Test output names the row, not its bytes.
inline void PrintTo(const HostileCase &row, std::ostream *os)
{
    *os << row.name;
}


// Puts all the items into one menu, so the limit on the number of items is reached without any
// depth.
QByteArray manyItems(int count)
{
    QJsonArray items;
    for (int i = 0; i < count; ++i)
        items.append(item(QStringLiteral("Item %1").arg(i)));
    return menuBar({ menu(QStringLiteral("Apple"), {}), menu(QStringLiteral("Big"), items) });
}

// Wraps the tree from the inside out, counting down so that Level 1 ends up outermost. A depth of
// 2 gives Deep, Level 1, Level 2, Leaf, which is depth + 1 items below the menu.
QByteArray deepTree(int depth)
{
    QJsonArray level { item(QStringLiteral("Leaf")) };
    for (int i = depth; i > 0; --i)
        level = QJsonArray { item(QStringLiteral("Level %1").arg(i), level) };
    return menuBar({ menu(QStringLiteral("Apple"), {}), menu(QStringLiteral("Deep"), level) });
}

// JSON values cannot contain themselves, so the loop is closed by an AXRef entry that names the
// AXIdentifier of an item further up: Loop holds a menu whose second child is Loop again.
QByteArray cyclicTree()
{
    QJsonObject loopMenu { { QStringLiteral("AXRole"), QStringLiteral("AXMenu") },
        { QStringLiteral("AXIdentifier"), QStringLiteral("loop") } };
    QJsonObject back { { QStringLiteral("AXRef"), QStringLiteral("loopItem") } };
    QJsonObject loopItem = item(QStringLiteral("Loop"));
    loopItem.insert(QStringLiteral("AXIdentifier"), QStringLiteral("loopItem"));
    // The menu must be complete before it goes into loopItem, because inserting stores a copy and
    // later changes would not reach it.
    loopMenu.insert(QStringLiteral("AXChildren"), QJsonArray { item(QStringLiteral("Inside")), back });
    loopItem.insert(QStringLiteral("AXChildren"), QJsonArray { loopMenu });
    return menuBar({ menu(QStringLiteral("Cycle"), { loopItem }) });
}

QByteArray wrongTypes()
{
    // Of the four entries in Types, the first two have a wrong title or role and the last two have
    // faults in other attributes alone. The table allows at most 2 items, so a bad shortcut or
    // mark need not cost an item its place.
    return menuBar({
        menu(QStringLiteral("Types"),
            {
                QJsonObject {
                    { QStringLiteral("AXRole"), QStringLiteral("AXMenuItem") }, { QStringLiteral("AXTitle"), 42 } },
                QJsonObject { { QStringLiteral("AXRole"), 7 }, { QStringLiteral("AXTitle"), QStringLiteral("Role") } },
                item(QStringLiteral("Kept"), {},
                    { { QStringLiteral("AXChildren"), QStringLiteral("not an array") },
                        { QStringLiteral("AXMenuItemCmdChar"), QJsonArray { 1 } },
                        { QStringLiteral("AXMenuItemCmdModifiers"), QStringLiteral("8") },
                        { QStringLiteral("AXMenuItemMarkChar"), true } }),
                item(QStringLiteral("Odd number"), {},
                    { { QStringLiteral("AXMenuItemCmdChar"), QStringLiteral("K") },
                        { QStringLiteral("AXMenuItemCmdModifiers"), 1.5 } }),
            }),
        QStringLiteral("a string in the menu bar"),
    });
}

} // namespace

// Reuses the workspace, clock and read helpers of MenuReaderTest. GoogleTest builds a new fixture
// for each row, so faults and elapsed time do not carry over.
class MenuReaderHostileTest : public MenuReaderTest, public ::testing::WithParamInterface<HostileCase>
{
};

TEST_P(MenuReaderHostileTest, EndsBoundedAndSilentOrLogged)
{
    const HostileCase &row = GetParam();
    QTemporaryDir bundles;
    const QString bundle = bundles.filePath(QStringLiteral("Other.app"));
    const QString fixture = bundle + QLatin1Char('/') + FixtureAccessibilitySource::FixtureRelativePath;
    QDir().mkpath(QFileInfo(fixture).absolutePath());
    QFile file(fixture);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(row.fixture());
    // Closing writes out buffered data, so the source finds the whole file when it reads it.
    file.close();

    // Replaces the source made by the fixture with one that looks up the bundle of a process and
    // reads the file from there. Process ids other than OtherProcess get no bundle.
    source = std::make_shared<FixtureAccessibilitySource>(
        [bundle](qint64 process) { return process == OtherProcess ? bundle : QString(); }, &scheduler);
    source->setFaultHook(row.faults);

    // Has to exist before the read, or the lines logged during it would be missed.
    SystemLogCapture log;
    // Time comes from the manual clock, so a stall of ten seconds is measured as such without the
    // test waiting for it.
    const auto started = scheduler.clock().steadyNow();
    const std::optional<Items> tree = readTree(OtherIdentifier, row.limits);
    EXPECT_EQ(bool(tree), row.expectTree);
    // Injected stalls never take the read past its time limit (plus one call).
    EXPECT_LE(scheduler.clock().steadyNow() - started, row.limits.timeLimit);
    // Both conditions are needed: a tree that is missing against expectation has been reported
    // above and must not be dereferenced here.
    if (tree && row.expectTree) {
        EXPECT_EQ(titles(*tree), row.expectedTopLevel);
        if (row.expectedItemsAtMost >= 0) {
            const auto all = KLXMenuReader::allMenuItemsForTopLevelMenuItems(tree);
            EXPECT_LE(all->size(), row.expectedItemsAtMost);
            // Staying under the limit by returning no items at all would not count as a pass.
            EXPECT_GT(all->size(), 0);
        }
    }
    // An empty expectedLog skips the check; it does not demand that nothing was logged.
    if (!row.expectedLog.isEmpty()) {
        const QStringList lines = log.lines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&row](const QString &line) {
            return line.startsWith(row.expectedLog);
        })) << lines.join(QLatin1Char('\n')).toStdString();
    }
}

namespace {
// Rows that use these limits expect log lines with 24 levels and 3000 ms, so changing those
// default values means changing the rows too. Defined above the table because the table copies it
// while it is being initialised.
const KLXMenuReadLimits Defaults;
const QByteArray Simple = menuBar({ menu(QStringLiteral("Apple"), { item(QStringLiteral("About")) }),
    menu(QStringLiteral("File"), { item(QStringLiteral("Open")) }),
    menu(QStringLiteral("Edit"), { item(QStringLiteral("Copy")) }) });

// The hook runs long after this function has returned, so it captures its arguments by value. It
// ignores the element's title. An empty attribute matches calls that name no attribute, as the
// ApplicationElementFails row needs.
FixtureAccessibilitySource::FaultHook failing(
    const QString &role, const QString &attribute, AXError error, std::chrono::milliseconds delay = {})
{
    return [=](const QString &r, const QString &, const QString &a) {
        return r == role && a == attribute ? FixtureFault { error, delay } : FixtureFault();
    };
}

// A failure before any menu is reached gives no tree, while too many items or too much depth gives
// a shortened one. TooDeep builds 201 nested items but may keep at most 24, one for each allowed
// level.
const HostileCase HostileCases[] = {
    { "MalformedJson", [] { return QByteArray("{\"AXRole\": \"AXMenuBar\", \"AXChildren\": [ {"); }, {}, Defaults,
        false, {}, QStringLiteral("Accessibility fixture ") },
    { "TopLevelIsNoObject", [] { return QByteArray("[1, 2, 3]"); }, {}, Defaults, false, {},
        QStringLiteral("Accessibility fixture ") },
    { "MenuBarChildrenNotAnArray", [] { return QByteArray(R"({"AXRole": "AXMenuBar", "AXChildren": "File"})"); }, {},
        Defaults, false, {}, {} },
    { "WrongAttributeTypes", wrongTypes, {}, Defaults, true, { "Types" }, {}, 2 },
    { "Cycle", cyclicTree, {}, Defaults, true, { "Cycle" }, QStringLiteral("Menu bar of process 4242: a menu") },
    { "TooDeep", [] { return deepTree(200); }, {}, Defaults, true, { "Apple", "Deep" },
        QStringLiteral("Menu bar of process 4242 truncated: deeper than 24 levels"), 24 },
    { "HundredThousandItems", [] { return manyItems(100000); }, {},
        KLXMenuReadLimits { 24, 5000, std::chrono::milliseconds(3000) }, true, { "Apple", "Big" },
        QStringLiteral("Menu bar of process 4242 truncated: more than 5000 items"), 5000 },
    { "TenSecondStall", [] { return Simple; },
        [](const QString &, const QString &title, const QString &attribute) {
            // The fault reports success, so the delay alone has to end the read. Ten seconds
            // exceed the limit of three, and the whole tree is given up, including the menus read
            // before File.
            return title == QStringLiteral("File") && attribute == QStringLiteral("AXChildren")
                ? FixtureFault { AXError::Success, std::chrono::seconds(10) }
                : FixtureFault();
        },
        Defaults, false, {}, QStringLiteral("Menu bar of process 4242 not read: time limit of 3000 ms reached") },
    { "ApplicationElementFails", [] { return Simple; },
        failing(QStringLiteral("AXApplication"), QString(), AXError::APIDisabled), Defaults, false, {}, {} },
    { "MenuBarAttributeFails", [] { return Simple; },
        failing(QStringLiteral("AXApplication"), QStringLiteral("AXMenuBar"), AXError::CannotComplete), Defaults, false,
        {}, {} },
    { "MenuBarCountFails", [] { return Simple; },
        failing(QStringLiteral("AXMenuBar"), QStringLiteral("AXChildren"), AXError::Failure), Defaults, false, {}, {} },
    { "OneTitleFails", [] { return Simple; },
        [](const QString &, const QString &title, const QString &attribute) {
            // One failing title costs that menu alone: Edit disappears and the read goes on,
            // unlike the failures of the application or menu bar above.
            return title == QStringLiteral("Edit") && attribute == QStringLiteral("AXTitle")
                ? FixtureFault { AXError::CannotComplete, {} }
                : FixtureFault();
        },
        Defaults, true, { "Apple", "File" }, {} },
};
} // namespace

// The row names become part of the test names, so they must be unique and consist of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Rows, MenuReaderHostileTest, ::testing::ValuesIn(HostileCases),
    [](const ::testing::TestParamInfo<HostileCase> &info) { return std::string(info.param.name); });

namespace {
// "Show All" stands both first and last, so there are two items whose titles are exactly equal and
// whose order can only come from the list.
const QStringList SortTitles { "Show All", "show all", "Show all", "Item 10", "item 9", "Item 9", "Item 009", "Résumé",
    "resume", "Resume", "Zoom", "zoom In", "A-B", "AB", "A B", "", "Ω", "ω", "Copy Link to This Very Long Item",
    "Copy link to this very long item", "Copy Link to This Very Long Item 2", "Copy Link to This Very Long Iten", "1",
    "01", "2", "10", QString(QChar(0x2713)), "Show All" };

// Items in the order sortByTitle must give them: the localized comparison, then exact
// comparison, then their order in the list.
Items localizedOrder(const Items &items)
{
    // When the program runs in the C locale, English is used instead, so that the expected order
    // is still that of a language.
    QCollator collator(QLocale().language() == QLocale::C ? QLocale(QLocale::English) : QLocale());
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(true);
    Items expected = items;
    // The stable sort provides the last rule: items that the comparison finds equal stay in list
    // order.
    std::stable_sort(expected.begin(), expected.end(), [&collator](const auto &a, const auto &b) {
        // Untitled items go first. With two of them this returns false both ways, so they count as
        // equal, as a sort comparison requires. An empty title is not null and goes through the
        // collator.
        if (a->title().isNull() || b->title().isNull())
            return a->title().isNull() && !b->title().isNull();
        if (const int order = collator.compare(a->title(), b->title()))
            return order < 0;
        return a->title() < b->title();
    });
    return expected;
}

// Compares pointers, so two items with the same title in swapped places are noticed. A size
// mismatch ends this helper before at() can run past the shorter list, but the calling test
// continues.
void expectSameItems(const Items &actual, const Items &expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (qsizetype i = 0; i < actual.size(); ++i)
        EXPECT_EQ(actual.at(i), expected.at(i))
            << i << ": " << actual.at(i)->title().toStdString() << " / " << expected.at(i)->title().toStdString();
}
} // namespace

// The sort uses collation keys of its own; it must order exactly as the localized
// comparison does, with exact comparison and then menu order breaking ties. Titles that
// share long key prefixes, differ only in case or accents, hold numbers or punctuation.
TEST(MenuItemSortTest, OrdersAsTheLocalizedComparisonDoes)
{
    Items items;
    for (const QString &title : SortTitles) {
        auto item = std::make_shared<KLXMenuItem>();
        item->setTitle(title);
        items.append(item);
    }
    items.append(std::make_shared<KLXMenuItem>()); // no title: first

    // sortByTitle works in place, so a copy is sorted and items keeps the original order that
    // localizedOrder needs for ties.
    Items sorted = items;
    KLXMenuItem::sortByTitle(sorted);
    expectSameItems(sorted, localizedOrder(items));
    // Checks the public comparison against the sort: no item may be less than the one before it.
    // Equal neighbours pass, since neither is less than the other.
    for (qsizetype i = 0; i + 1 < sorted.size(); ++i)
        EXPECT_FALSE(KLXMenuItem::titleLessThan(*sorted.at(i + 1), *sorted.at(i))) << i;
}

// Long lists are first split by the bytes of their sort records, which must not change
// the order: every title many times over (equal ones keep their order in the list), with
// numbered variants that share long beginnings, several untitled items; the same order
// whether the list is sorted or flattened from a menu.
TEST(MenuItemSortTest, LongListsOrderAsShortOnesAndKeepTheOrderOfEqualTitles)
{
    // Over 4,096 items, so the list is split by bytes before it is sorted by comparison.
    Items items;
    // 90 rounds of 28 titles in two variants make 5,040 items, and the nine untitled ones bring
    // the list to 5,049. With fewer rounds or titles it could fall below the size this test
    // depends on.
    for (int round = 0; round < 90; ++round) {
        for (const QString &title : SortTitles) {
            // The second variant ends in a number from 0 to 6, so it repeats every seven rounds
            // and gives exact duplicates far apart in the list.
            for (const QString &variant : { title, title + QStringLiteral(" %1").arg(round % 7) }) {
                auto item = std::make_shared<KLXMenuItem>();
                item->setTitle(variant);
                items.append(item);
            }
        }
        if (round % 10 == 0)
            items.append(std::make_shared<KLXMenuItem>());
    }
    const Items expected = localizedOrder(items);

    Items sorted = items;
    KLXMenuItem::sortByTitle(sorted);
    expectSameItems(sorted, expected);

    auto menu = std::make_shared<KLXMenuItem>();
    menu->setTitle(QStringLiteral("Menu"));
    // The menu receives the unsorted list. None of the items has children, so flattening meets
    // them in this order, and ties must come out as they did when the list was sorted directly.
    menu->setChildren(items);
    const auto cache = KLXMenuReader::menuCacheForTopLevelMenuItems(Items { menu });
    ASSERT_TRUE(cache);
    expectSameItems(cache->allMenuItems, expected);
}
