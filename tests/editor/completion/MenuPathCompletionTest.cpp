/*
 * Checks menu-path completion on plain strings, without a widget: which titles are offered for a
 * partly typed path, which range they replace, what is appended on acceptance and what Tab does. A
 * path is a chain of menu titles joined by the character U+001B. makeTree builds a small menu bar,
 * and Tree passes a typed text through rangeForUserCompletion and then completionsForString. The
 * last test covers the display side, where a separator shows as an arrow and edits of the shown
 * text are mapped back to the stored one.
 */
#include "editor/completion/KLXMenuPathCompletion.h"
#include "editor/completion/KLXTitleDisplayText.h"
#include "store/KLXMenuIndex.h"
#include "store/KLXMenuReader.h"

#include <gtest/gtest.h>

using namespace KLXMenuPathCompletion;

namespace {

const QString Esc = QString(QChar(0x1B));

// Links both directions, item to children and each child back to its item. The item has to exist
// as a shared pointer before the loop, since setParent receives it.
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

// Apple, File, Edit, Window, View: two leaves titled Close, a submenu, a repeated title
// in a row, an item that prefers its full path.
struct Tree
{
    Items top;
    KLXAplication::MenuCache cache;
    std::shared_ptr<KLXMenuIndex> index;

    PathLookup lookup() const
    {
        // The lambda holds its own shared pointer to the index, so a lookup stays valid after the
        // Tree it came from is gone.
        return [index = index](const QString &path) { return index->menuItemMatchingFullDisplayTitle(path); };
    }
    std::optional<QStringList> complete(const QString &text, KLXTextRange range) const
    {
        return completionsForString(text, range, cache.topLevelMenuItems, cache.leafMenuItems, lookup());
    }
    // Puts the caret behind the last character, as after typing. For "File", separator, "s" the
    // range is { 5, 1 }, so just the "s" is matched.
    std::optional<QStringList> complete(const QString &text) const
    {
        return complete(text, rangeForUserCompletion(text, KLXTextRange { text.size(), 0 }));
    }
};

Tree makeTree()
{
    auto byName = node(QStringLiteral("By Name"));
    byName->setPrefersFullTitle(true);
    Tree tree;
    tree.top = Items {
        node(QStringLiteral("Apple"), { node(QStringLiteral("About Finder")), node(QStringLiteral("Force Quit")) }),
        node(QStringLiteral("File"),
            { node(QStringLiteral("New")), node(QStringLiteral("Open")), node(QStringLiteral("Open")),
                node(QStringLiteral("Close")), node(QStringLiteral("Save As…")),
                node(QStringLiteral("Export"), { node(QStringLiteral("PDF…")), node(QStringLiteral("PNG")) }) }),
        node(QStringLiteral("Edit"), { node(QStringLiteral("Undo")), node(QStringLiteral("Find"), { node(QStringLiteral("Find…")) }) }),
        node(QStringLiteral("Window"), { node(QStringLiteral("Close")), node(QStringLiteral("Minimize")) }),
        node(QStringLiteral("View"), { node(QStringLiteral("Sort"), { byName }), node(QStringLiteral("Close")) }),
    };
    tree.cache = *KLXMenuReader::menuCacheForTopLevelMenuItems(tree.top);
    // The reader gives the top level in menu order; keep this one's for the system menu.
    tree.cache.topLevelMenuItems = tree.top;
    // Built after the top level has been replaced, so that the lookup and the candidate lists work
    // from the same items.
    tree.index = std::make_shared<KLXMenuIndex>(tree.cache.topLevelMenuItems, tree.cache.leafMenuItems);
    return tree;
}

// An empty last title leaves a trailing separator: { "File", "Export", "" } gives File, separator,
// Export, separator, with the next component still empty.
QString path(std::initializer_list<const char *> titles)
{
    QStringList list;
    for (const char *title : titles)
        list << QString::fromUtf8(title);
    return list.join(Esc);
}

} // namespace

// Leaves come from deeper levels too, but of the menus just the top level is offered: "f" finds
// the leaf "Find…" and not the submenu Find around it. Leaves do not follow menu order here, as
// Force Quit sits in the first menu and still comes after "Find…".
TEST(MenuPathCompletionTest, FirstComponentOffersMenusThenLeavesNeverTheSystemMenu)
{
    const Tree tree = makeTree();
    struct Case
    {
        const char *name;
        QString typed;
        QStringList expected;
    } cases[] = {
        { "prefix is case-blind, menus first", QStringLiteral("f"),
            { QStringLiteral("File"), QStringLiteral("Find…"), QStringLiteral("Force Quit") } },
        { "a shared title is offered as each path, once", QStringLiteral("Clo"),
            { path({ "File", "Close" }), path({ "Window", "Close" }), path({ "View", "Close" }) } },
        { "no prefix: menus containing the text, and leaves only when no menu does", QStringLiteral("ndo"),
            { QStringLiteral("Window") } },
        { "no prefix and no menu: leaves containing the text", QStringLiteral("nimi"), { QStringLiteral("Minimize") } },
        { "the system menu only by substring", QStringLiteral("ppl"), { QStringLiteral("Apple") } },
        { "an item preferring its path", QStringLiteral("By"), { path({ "View", "Sort", "By Name" }) } },
        { "repeated title in one menu, each path", QStringLiteral("Op"),
            { path({ "File", "Open" }) } },
        { "nothing matches", QStringLiteral("zzz"), {} },
    };
    for (const Case &c : cases) {
        const auto got = tree.complete(c.typed);
        // A text that matches nothing still gives a list, an empty one. Having no value at all
        // means something else: the path leads to no menu.
        ASSERT_TRUE(got.has_value()) << c.name;
        EXPECT_EQ(*got, c.expected) << c.name;
    }
}

TEST(MenuPathCompletionTest, EmptyFieldOffersEverythingButTheSystemMenu)
{
    const Tree tree = makeTree();
    const auto got = tree.complete(QString());
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->mid(0, 4),
        (QStringList { QStringLiteral("File"), QStringLiteral("Edit"), QStringLiteral("Window"), QStringLiteral("View") }));
    EXPECT_FALSE(got->contains(QStringLiteral("Apple")));
}

TEST(MenuPathCompletionTest, AfterASeparatorTheMenusChildrenInMenuOrder)
{
    const Tree tree = makeTree();
    // File holds two items titled Open, and the title is listed once. Children appear under their
    // bare titles, unlike a shared title at the first component, because the typed text already
    // gives the path.
    EXPECT_EQ(*tree.complete(QStringLiteral("File") + Esc),
        (QStringList { QStringLiteral("New"), QStringLiteral("Open"), QStringLiteral("Close"), QStringLiteral("Save As…"),
            QStringLiteral("Export") }));
    EXPECT_EQ(*tree.complete(QStringLiteral("File") + Esc + QStringLiteral("s")), QStringList { QStringLiteral("Save As…") });
    // No child begins with "port": those containing it.
    EXPECT_EQ(*tree.complete(QStringLiteral("File") + Esc + QStringLiteral("port")), QStringList { QStringLiteral("Export") });
    EXPECT_EQ(*tree.complete(path({ "File", "Export", "" })), (QStringList { QStringLiteral("PDF…"), QStringLiteral("PNG") }));
    // A path that names no menu, or a leaf, gives no list at all.
    EXPECT_FALSE(tree.complete(QStringLiteral("Nope") + Esc).has_value());
    EXPECT_FALSE(tree.complete(path({ "File", "New", "" })).has_value());
}

TEST(MenuPathCompletionTest, CompletionRangeIsTheComponentAroundTheCaret)
{
    // "File" takes 0 to 3, its separator 4, "Save As…" 5 to 12, the second separator 13 and "x"
    // 14. Caret 7 therefore yields start 5 and length 8; the space inside the title does not split
    // it.
    const QString text = QStringLiteral("File") + Esc + QStringLiteral("Save As…") + Esc + QStringLiteral("x");
    EXPECT_EQ(rangeForUserCompletion(text, { 7, 0 }), (KLXTextRange { 5, 8 }));
    EXPECT_EQ(rangeForUserCompletion(text, { 5, 2 }), (KLXTextRange { 5, 8 }));
    EXPECT_EQ(rangeForUserCompletion(text, { 2, 0 }), (KLXTextRange { 0, 4 }));
    EXPECT_EQ(rangeForUserCompletion(QStringLiteral("Save As…"), { 6, 2 }), (KLXTextRange { 0, 8 }));
    const QString trailing = QStringLiteral("File") + Esc;
    EXPECT_EQ(rangeForUserCompletion(trailing, { 5, 0 }), (KLXTextRange { 5, 0 }));
    // A missing caret counts as one at the end of the text, here in the empty component after the
    // separator.
    EXPECT_EQ(rangeForUserCompletion(trailing, { KLXTextRange::NotFound, 0 }), (KLXTextRange { 5, 0 }));
}

TEST(MenuPathCompletionTest, PreselectionNeedsTheSameCase)
{
    EXPECT_EQ(indexOfSelectedItem({ QStringLiteral("File") }, u"Fi"), 0);
    EXPECT_EQ(indexOfSelectedItem({ QStringLiteral("File") }, u"fi"), -1);
    EXPECT_EQ(indexOfSelectedItem({}, u"fi"), -1);
}

TEST(MenuPathCompletionTest, FinalCompletionAppendsASeparatorToAMenuOnly)
{
    const Tree tree = makeTree();
    const auto lookup = tree.lookup();
    // The result replaces the given range alone, so New and Export come back without the "File" in
    // front of them. The lookup tells a menu from a leaf: File and Export gain a separator, New
    // does not.
    EXPECT_EQ(finalCompletion(QStringLiteral("Fi"), QStringLiteral("File"), { 0, 2 }, lookup), QStringLiteral("File") + Esc);
    EXPECT_EQ(finalCompletion(QStringLiteral("File") + Esc + QStringLiteral("N"), QStringLiteral("New"), { 5, 1 }, lookup),
        QStringLiteral("New"));
    EXPECT_EQ(finalCompletion(QStringLiteral("File") + Esc + QStringLiteral("Ex"), QStringLiteral("Export"), { 5, 2 }, lookup),
        QStringLiteral("Export") + Esc);
    // Already followed by a separator, or inside a word, or already ending in one.
    EXPECT_EQ(finalCompletion(QStringLiteral("Fi") + Esc + QStringLiteral("New"), QStringLiteral("File"), { 0, 2 }, lookup),
        QStringLiteral("File"));
    EXPECT_EQ(finalCompletion(QStringLiteral("xFi"), QStringLiteral("File"), { 1, 2 }, lookup), QStringLiteral("File"));
    EXPECT_EQ(finalCompletion(QStringLiteral("Fi"), QStringLiteral("File") + Esc, { 0, 2 }, lookup), QStringLiteral("File") + Esc);
    EXPECT_EQ(finalCompletion(QStringLiteral("Fi"), QStringLiteral("File"), { KLXTextRange::NotFound, 0 }, lookup),
        QStringLiteral("File"));
}

TEST(MenuPathCompletionTest, TabEndsAtALeafAndAddsASeparatorElsewhere)
{
    const Tree tree = makeTree();
    const auto lookup = tree.lookup();
    // The caret counts as well as the text: "File" gives Default at 0 but InsertSeparator at 4,
    // its end. A title that names no item is treated like a menu, so "Nothing" gets a separator
    // too.
    EXPECT_EQ(tabActionForText(QStringLiteral("File"), 0, lookup), TabAction::Default);
    EXPECT_EQ(tabActionForText(QStringLiteral("File"), 4, lookup), TabAction::InsertSeparator);
    EXPECT_EQ(tabActionForText(QStringLiteral("Nothing"), 7, lookup), TabAction::InsertSeparator);
    EXPECT_EQ(tabActionForText(QStringLiteral("File") + Esc, 5, lookup), TabAction::Complete);
    EXPECT_EQ(tabActionForText(path({ "File", "New" }), 8, lookup), TabAction::Default);
}

TEST(TitleDisplayTextTest, SeparatorsShowAsArrowsAndGenuineArrowsSurviveEdits)
{
    KLXTitleDisplayText text;
    text.setText(QStringLiteral("Go") + Esc + QStringLiteral("A→B"));
    EXPECT_EQ(text.displayText(), QStringLiteral("Go→A→B"));

    // Typing after the separator, before it, and deleting next to arrows.
    text.applyDisplayEdit(QStringLiteral("Go→xA→B"), 4);
    EXPECT_EQ(text.text(), QStringLiteral("Go") + Esc + QStringLiteral("xA→B"));
    // The second argument is the caret after the edit. Two equal arrows now stand side by side,
    // and the caret tells them apart: at 3 it follows the first, which is thus the one just typed,
    // while the separator has moved from 2 to 3.
    text.applyDisplayEdit(QStringLiteral("Go→→xA→B"), 3);
    EXPECT_EQ(text.text(), QStringLiteral("Go→") + Esc + QStringLiteral("xA→B"));
    // The shown text equals that of the first edit, but here the arrow left at 2 is the typed one.
    // The caret stayed at 3, so the character behind it was removed.
    text.applyDisplayEdit(QStringLiteral("Go→xA→B"), 3); // forward delete of the separator
    EXPECT_EQ(text.text(), QStringLiteral("Go→xA→B"));
    EXPECT_FALSE(text.text().contains(Esc));

    // A completion brings separators in; a replaced selection keeps the rest.
    text.setText(QStringLiteral("Fi"));
    text.replace(0, 2, QStringLiteral("File") + Esc);
    EXPECT_EQ(text.displayText(), QStringLiteral("File→"));
    // The "il" at 1 and 2 was replaced by "x", the caret follows it at 2, and the separator moves
    // from 4 to 3.
    text.applyDisplayEdit(QStringLiteral("Fxe→"), 2);
    EXPECT_EQ(text.text(), QStringLiteral("Fxe") + Esc);
}
