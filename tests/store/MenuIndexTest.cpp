/*
 * Checks KLXMenuIndex look-ups by path and by leaf title against a plain reference search. Trees
 * are put together with node, then makeTree passes them through the menu cache and builds the
 * index from the cache's lists. walk answers the same path questions by scanning children level by
 * level. Results are compared by pointer, so returning a twin with the same title counts as a
 * failure. The two larger tests also build a second index from the top-level list alone and expect
 * the same answers from it.
 */
#include "store/KLXKeyloom.h"
#include "store/KLXMenuIndex.h"
#include "store/KLXMenuReader.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

using Items = KLXMenuItem::Items;

namespace {
const QString Esc = KLXMenuPathSeparator;

// Trees are written from the inside out: the children exist first and get this item as their
// parent here. A child passed to two nodes would end up with the parent that was set last.
KLXMenuItem::Pointer node(const QString &title, const QList<KLXMenuItem::Pointer> &children = {})
{
    auto item = std::make_shared<KLXMenuItem>();
    item->setTitle(title);
    Items list;
    for (const auto &child : children) {
        child->setParent(item);
        list.append(child);
    }
    item->setChildren(list);
    return item;
}

struct Tree
{
    Items top;
    KLXAplication::MenuCache cache;
    KLXMenuIndex index;
};

Tree makeTree(const QList<KLXMenuItem::Pointer> &menus)
{
    Tree tree;
    tree.top = Items(menus.begin(), menus.end());
    // The optional is dereferenced without a check because the argument is a real list, not
    // nullopt.
    tree.cache = *KLXMenuReader::menuCacheForTopLevelMenuItems(tree.top);
    tree.index = KLXMenuIndex(tree.cache.topLevelMenuItems, tree.cache.leafMenuItems);
    return tree;
}

// The look-up as a walk, level by level, first match wins: what the index must agree with.
KLXMenuItem::ConstPointer walk(const Items &top, const QString &path)
{
    // One empty component at most is dropped at each end. The separator alone splits into two
    // empty strings: the first check removes one, the second the other, and nothing is left to
    // look up. An empty path splits into a single empty string, which the first check removes, so
    // first() must be guarded by isEmpty.
    QStringList components = path.split(Esc);
    if (components.last().isEmpty())
        components.removeLast();
    if (!components.isEmpty() && components.first().isEmpty())
        components.removeFirst();
    if (components.isEmpty())
        return nullptr;
    Items level = top;
    KLXMenuItem::ConstPointer match;
    for (const QString &component : components) {
        // match still holds the parent found one level up. Without this reset an unknown component
        // would return that parent instead of nothing.
        match = nullptr;
        for (const auto &item : level) {
            // A null QString compares equal to an empty one, so without the isNull test an
            // untitled item would match an empty component.
            if (!item->title().isNull() && item->title() == component) {
                match = item;
                break;
            }
        }
        if (!match)
            return nullptr;
        // The search continues below this one item; it does not go back to a later twin when a
        // deeper component is missing.
        level = match->children();
    }
    return match;
}
} // namespace

TEST(MenuIndexTest, PathLookUpsInDisplayAndStoredForm)
{
    const auto pdf = node(QStringLiteral("PDF"));
    const auto exportItem = node(QStringLiteral("Export"), { pdf });
    // Two siblings are called Export: the first holds PDF, the second PNG. Rows that end at Export
    // must give the first one, which the pointer comparison can tell from the second.
    const auto file = node(QStringLiteral("File"),
        { exportItem, node(QStringLiteral("Export"), { node(QStringLiteral("PNG")) }), node(QStringLiteral("Show")) });
    const auto view = node(QStringLiteral("View"), { node(QStringLiteral("Show")), node(QStringLiteral("Zoom")) });
    const Tree tree = makeTree({ file, view });

    const struct
    {
        const char *name;
        QString path;
        KLXMenuItem::ConstPointer expected;
    } rows[] = {
        { "display form", "File" + Esc + "Export", exportItem },
        { "stored form", Esc + "File" + Esc + "Export", exportItem },
        { "trailing separator", "File" + Esc + "Export" + Esc, exportItem },
        { "stored with trailing separator", Esc + "File" + Esc + "Export" + Esc, exportItem },
        { "top-level menu", "File" + Esc, file },
        { "three levels", "File" + Esc + "Export" + Esc + "PDF", pdf },
        { "empty", "", nullptr },
        { "separator alone", Esc, nullptr },
        { "unknown top level", "Nope" + Esc + "Export", nullptr },
        { "unknown middle", "File" + Esc + "Nope" + Esc + "PDF", nullptr },
        // The first Export is taken; the second one's PNG is out of reach.
        { "shadowed sibling", "File" + Esc + "Export" + Esc + "PNG", nullptr },
        { "no case folding", "file" + Esc + "export", nullptr },
    };
    for (const auto &row : rows) {
        EXPECT_EQ(tree.index.menuItemMatchingFullDisplayTitle(row.path), row.expected) << row.name;
        // The reference search is held to the same hand-written answers, since the later tests
        // take its result as the expected one.
        EXPECT_EQ(walk(tree.top, row.path), row.expected) << row.name;
    }
}

TEST(MenuIndexTest, LeafByTitleIsUniqueOrNothing)
{
    const auto zoom = node(QStringLiteral("Zoom"));
    const Tree tree = makeTree(
        { node(QStringLiteral("File"),
              { node(QStringLiteral("Show")), node(QStringLiteral("Recent"), { node(QStringLiteral("Clear")) }) }),
            node(QStringLiteral("View"), { node(QStringLiteral("Show")), zoom }) });
    EXPECT_EQ(tree.index.leafMenuItemMatchingTitle(QStringLiteral("Zoom")), zoom);
    // Show is a leaf under both File and View, so the title is ambiguous and gives nothing rather
    // than the first hit.
    EXPECT_EQ(tree.index.leafMenuItemMatchingTitle(QStringLiteral("Show")), nullptr);
    EXPECT_EQ(tree.index.leafMenuItemMatchingTitle(QStringLiteral("Recent")), nullptr); // a node, not a leaf
    EXPECT_EQ(tree.index.leafMenuItemMatchingTitle(QStringLiteral("zoom")), nullptr);
    EXPECT_EQ(tree.index.leafMenuItemMatchingTitle(QString()), nullptr);
}

// Twins are told apart within each list of children: lists far wider than the random
// trees' ones, each title three times and their children's titles repeated too, a whole
// menu shadowed by an earlier one of the same title; then a second tree indexed after the
// first, which must not see anything of it.
TEST(MenuIndexTest, WideMenusWithTwinsAgreeWithTheWalk)
{
    // width / 3 different titles are used, so a width of 120 gives 40 titles, with Item 0 at
    // positions 0, 40 and 80. The width must be at least 3, or the remainder would divide by zero.
    const auto wideMenu = [](const QString &title, int width, const QString &suffix) {
        QList<KLXMenuItem::Pointer> items;
        for (int i = 0; i < width; ++i) {
            QList<KLXMenuItem::Pointer> children;
            // 40 children share 13 titles: Child 0 occurs four times (0, 13, 26, 39) and the
            // others three times.
            for (int c = 0; c < 40; ++c)
                children.append(node(QStringLiteral("Child %1%2").arg(c % 13).arg(suffix)));
            items.append(node(QStringLiteral("Item %1%2").arg(i % (width / 3)).arg(suffix), children));
        }
        return node(title, items);
    };
    const QList<QList<KLXMenuItem::Pointer>> trees {
        { wideMenu(QStringLiteral("Wide"), 120, QString()), wideMenu(QStringLiteral("Wide"), 90, QStringLiteral(" b")),
            wideMenu(QStringLiteral("Other"), 30, QString()) },
        { wideMenu(QStringLiteral("Wide"), 60, QStringLiteral(" b")), wideMenu(QStringLiteral("Next"), 300, QString()) },
    };
    for (const auto &menus : trees) {
        const Tree tree = makeTree(menus);
        const KLXMenuIndex fromTree(tree.cache.topLevelMenuItems);
        QStringList paths;
        // Many of these paths belong to a later twin or to an item of a shadowed menu, so the
        // right answer is often not the item the path came from. That is why the expected item is
        // taken from walk.
        for (const auto &item : tree.cache.allMenuItems + tree.cache.topLevelMenuItems)
            paths.append(item->fullDisplayTitle());
        // In the first tree this title exists under the second Wide alone, so the path finds
        // nothing; in the second tree Wide itself has it.
        paths.append(QStringLiteral("Wide") + Esc + QStringLiteral("Item 3 b"));
        // Found in the first tree, whose Other menu has the titles Item 0 to Item 9; the second
        // tree has no Other.
        paths.append(QStringLiteral("Other") + Esc + QStringLiteral("Item 3") + Esc + QStringLiteral("Child 12"));
        for (const QString &path : std::as_const(paths)) {
            const KLXMenuItem::ConstPointer expected = walk(tree.top, path);
            ASSERT_EQ(tree.index.menuItemMatchingFullDisplayTitle(path), expected) << path.toStdString();
            ASSERT_EQ(fromTree.menuItemMatchingFullDisplayTitle(path), expected) << path.toStdString();
        }
    }
}

// Random trees with many repeated titles, short and long (long ones that differ only at
// the end): both forms of the index answer
// exactly what the walk does, and a leaf title is found exactly when one leaf has it.
TEST(MenuIndexTest, AgreesWithTheWalkOnRandomTrees)
{
    // The fixed seed gives the same trees and probes on each run, so a failure can be repeated.
    // Adding or reordering draws changes all that follow.
    QRandomGenerator random(1234);
    // One title contains the separator itself. A path is split there, so that item cannot be
    // reached by path, though it can still be found as a leaf title.
    const QStringList words { "A", "B", "C", "A" + Esc + "B", "", "Eighteen character", "Nineteen characters",
        "Export Selection As PDF Document", "Export Selection As PNG Document" };
    std::function<KLXMenuItem::Pointer(int)> grow = [&](int depth) {
        QList<KLXMenuItem::Pointer> children;
        // Items at depth 3 get no children and the others get 0 to 3, so one menu holds at most 1
        // + 3 + 9 + 27 = 40 items.
        if (depth < 3) {
            const int count = random.bounded(4);
            for (int i = 0; i < count; ++i)
                children.append(grow(depth + 1));
        }
        return node(words.at(random.bounded(words.size())), children);
    };
    for (int round = 0; round < 20; ++round) {
        QList<KLXMenuItem::Pointer> menus;
        for (int i = 0; i < 4; ++i)
            menus.append(grow(0));
        const Tree tree = makeTree(menus);
        const KLXMenuIndex fromTree(tree.cache.topLevelMenuItems);
        for (int probe = 0; probe < 200; ++probe) {
            QStringList parts;
            // 0 to 4 words are joined. Length 0 gives an empty path or the separator alone, and an
            // empty word puts an empty component into the path.
            const int length = random.bounded(5);
            for (int i = 0; i < length; ++i)
                parts.append(words.at(random.bounded(words.size())));
            const QString path = (random.bounded(2) ? Esc : QString()) + parts.join(Esc);
            const KLXMenuItem::ConstPointer expected = walk(tree.top, path);
            ASSERT_EQ(tree.index.menuItemMatchingFullDisplayTitle(path), expected) << path.toStdString();
            ASSERT_EQ(fromTree.menuItemMatchingFullDisplayTitle(path), expected) << path.toStdString();
        }
        for (const QString &title : words) {
            KLXMenuItem::ConstPointer only;
            int count = 0;
            for (const auto &leaf : std::as_const(tree.cache.leafMenuItems)) {
                if (leaf->title() == title) {
                    only = leaf;
                    ++count;
                }
            }
            // The empty word is counted like any other title, since these items have an empty
            // title and not a null one.
            const KLXMenuItem::ConstPointer expected = count == 1 ? only : nullptr;
            ASSERT_EQ(tree.index.leafMenuItemMatchingTitle(title), expected) << title.toStdString();
            ASSERT_EQ(fromTree.leafMenuItemMatchingTitle(title), expected) << title.toStdString();
        }
    }
}
