/*
 * Feeds hand-made row snapshots to the validation function and compares the warning it returns for
 * each row, by position. The first test and the last use rows alone; the middle one adds a menu
 * tree, so that titles are also compared with real menu items. Expected texts come from the
 * English messages or are written out in full.
 */
#include "editor/core/KLXRowValidation.h"

#include "store/KLXMenuItem.h"

#include <gtest/gtest.h>

// Readable failure output.
inline void PrintTo(const QString &string, std::ostream *os)
{
    *os << '"' << string.toStdString() << '"';
}

namespace {
using Snapshot = KLXRowValidation::RowSnapshot;
const QString Esc = QStringLiteral("\x1b");
// Stands for a missing key or title in the input and for no warning in the expected lists.
const QString Null;

// A menu tree built by hand: "Menu/Title" paths, a trailing "/" making a submenu.
struct Tree
{
    // Holds every item made through add, top-level menus included, whereas all holds only items
    // that have a parent and is the list given to the validation.
    QList<KLXMenuItem::Pointer> owned;
    KLXMenuItem::Items all;

    KLXMenuItem::Pointer add(const QString &title, const KLXMenuItem::Pointer &parent = nullptr, bool submenu = false)
    {
        auto item = std::make_shared<KLXMenuItem>();
        item->setTitle(title);
        if (parent) {
            item->setParent(parent);
            // The child list is fetched, extended and set again, which keeps the children in the
            // order of the add calls.
            KLXMenuItem::Items children = parent->children();
            children.append(item);
            parent->setChildren(children);
        }
        // A child is what makes an item a submenu instead of a leaf. The dummy goes into neither
        // list, so its title is never a candidate.
        if (submenu) {
            auto dummy = std::make_shared<KLXMenuItem>();
            dummy->setTitle(QStringLiteral("child of ") + title);
            dummy->setParent(item);
            item->setChildren({ dummy });
        }
        owned.append(item);
        if (parent)
            all.append(item);
        return item;
    }
};

// Builds the display title the way the table shows it: a leading escape character is dropped and
// the others become arrows, so Esc File Esc Close gives File→Close. Rows made with the default key
// agree with each other and cannot conflict.
Snapshot snap(const QString &title, const QString &keyEquivalent = QStringLiteral("@k"))
{
    Snapshot snapshot;
    snapshot.title = title;
    snapshot.keyEquivalent = keyEquivalent;
    QString beautified = title.startsWith(Esc) ? title.mid(1) : title;
    beautified.replace(Esc, QStringLiteral("→"));
    snapshot.beautifiedTitle = beautified;
    return snapshot;
}

const KLXRowValidation::Messages messages = KLXRowValidation::Messages::english();

QString clash(const QString &path)
{
    return QStringLiteral("This menu item title is ambiguous. It may refer to the same menu item as '") + path
        + QStringLiteral("'");
}
} // namespace

// The warnings of the rows' own tests, without a menu tree: one case per row of the table.
TEST(RowValidationTest, RowsAreTestedAgainstEachOtherInOrder)
{
    struct Case
    {
        const char *name;
        std::vector<Snapshot> rows;
        QList<QString> expected;
    };
    const QString conflict = messages.conflict;
    // Each expected list has one entry per row, in row order. With the keys @a, @b, @b for one
    // title, the second row differs from the first and is warned, while the third is compared with
    // the second only and gets nothing, although the first differs from it too.
    const Case cases[] = {
        { "different keys for one title: the later row", { snap("Copy", "@c"), snap("Copy", "@d") }, { Null, conflict } },
        { "equal keys: no conflict", { snap("Copy", "@c"), snap("Copy", "@c") }, { Null, Null } },
        { "missing and empty key differ", { snap("Copy", Null), snap("Copy", "") }, { Null, conflict } },
        { "both missing are the same", { snap("Copy", Null), snap("Copy", Null) }, { Null, Null } },
        { "nearest earlier row only", { snap("Copy", "@a"), snap("Copy", "@b"), snap("Copy", "@b") },
            { Null, conflict, Null } },
        { "empty and missing titles never warn", { snap("", "@a"), snap("", "@b"), snap(Null, "@c"), snap(Null, "@d") },
            { Null, Null, Null, Null } },
        { "a path can conflict", { snap(Esc + "File" + Esc + "Close", "@a"), snap(Esc + "File" + Esc + "Close", "@b") },
            { Null, conflict } },
        { "bare title that ends another row's path", { snap("Close"), snap(Esc + "File" + Esc + "Close") },
            { clash(QStringLiteral("File→Close")), Null } },
        { "path clash names the first such path", { snap(Esc + "A" + Esc + "Close"), snap(Esc + "B" + Esc + "Close"), snap("Close") },
            { Null, Null, clash(QStringLiteral("A→Close")) } },
        { "conflict comes before path clash", { snap("Close", "@a"), snap("Close", "@b"), snap(Esc + "F" + Esc + "Close") },
            { clash(QStringLiteral("F→Close")), conflict, Null } },
        { "suffix that is not a whole component", { snap("lose"), snap(Esc + "File" + Esc + "Close") }, { Null, Null } },
    };
    for (const Case &c : cases) {
        // Without a tree only the comparisons between rows run; the case name tells which entry
        // failed.
        EXPECT_EQ(KLXRowValidation::warnings(c.rows, std::nullopt, messages), c.expected) << c.name;
    }
}

// Bare titles that several menu items carry: the leaves decide the message, in the order
// of the flattened list; paths and unknown titles get none.
TEST(RowValidationTest, AmbiguousMenuTitlesNameTheirCandidates)
{
    Tree tree;
    const auto file = tree.add(QStringLiteral("File"));
    const auto edit = tree.add(QStringLiteral("Edit"));
    const auto view = tree.add(QStringLiteral("View"));
    // Three leaves share this title, but the message names only the first two, in the order they
    // were added: File, then Edit.
    tree.add(QStringLiteral("Export"), file);
    tree.add(QStringLiteral("Export"), edit);
    tree.add(QStringLiteral("Export"), view);
    // One of the two is a submenu, so a single leaf is left and the message suggests just
    // View→Find.
    tree.add(QStringLiteral("Find"), edit, true);
    tree.add(QStringLiteral("Find"), view);
    // Both are submenus, so there is no leaf to suggest and the message only says that the name
    // occurs more than once.
    tree.add(QStringLiteral("Sort"), edit, true);
    tree.add(QStringLiteral("Sort"), view, true);
    tree.add(QStringLiteral("Zoom"), view);
    // Undo is ambiguous as a bare title, but the row below gives the path through Edit, which
    // settles the choice and brings no warning.
    tree.add(QStringLiteral("Undo"), edit);
    tree.add(QStringLiteral("Undo"), view);
    tree.add(QStringLiteral("100%@ %1"), edit);
    tree.add(QStringLiteral("100%@ %1"), view, true);
    // Runs after the tree is complete and goes through owned, because all leaves out the top-level
    // menus.
    for (const auto &item : tree.owned)
        item->prepareDerivedTitles();

    const std::vector<Snapshot> rows = { snap("Export"), snap("Find"), snap("Sort"), snap("Zoom"), snap("Missing"),
        snap(Esc + "Edit" + Esc + "Undo"), snap("100%@ %1") };
    const QList<QString> warnings = KLXRowValidation::warnings(rows, tree.all, messages);
    // Must hold before the entries are read by index.
    ASSERT_EQ(warnings.size(), 7);
    EXPECT_EQ(warnings[0], QStringLiteral("This menu item title is ambiguous. Do you mean 'File→Export' or 'Edit→Export' ?"));
    EXPECT_EQ(warnings[1], QStringLiteral("This menu item title is ambiguous. Do you mean 'View→Find' ?"));
    EXPECT_EQ(warnings[2], QStringLiteral("This menu item title is ambiguous. There is more than one menu item named 'Sort'"));
    EXPECT_TRUE(warnings[3].isNull());
    EXPECT_TRUE(warnings[4].isNull());
    EXPECT_TRUE(warnings[5].isNull());
    // A title holding placeholders is inserted once, never filled again.
    EXPECT_EQ(warnings[6], QStringLiteral("This menu item title is ambiguous. Do you mean 'Edit→100%@ %1' ?"));

    // No tree, or an empty one: only the rows' own tests.
    EXPECT_TRUE(KLXRowValidation::warnings(rows, KLXMenuItem::Items(), messages)[0].isNull());
    EXPECT_TRUE(KLXRowValidation::warnings(rows, std::nullopt, messages)[0].isNull());
}

// Hostile sizes: a 10,000-character title and thousands of equal titles end in bounded
// time with one warning each.
TEST(RowValidationTest, LongTitlesAndManyRowsAreHandled)
{
    std::vector<Snapshot> rows;
    const QString longTitle(10000, QLatin1Char('x'));
    // Even rows hold the path M→x…, odd rows the bare title, and every key differs. Row 0 has
    // nothing before it, row 1 is the end of row 0's path, and rows 2 and 3 each conflict with the
    // row two places earlier. Row 3 would also match a path, but the conflict comes first.
    for (int i = 0; i < 5000; ++i)
        rows.push_back(snap(i % 2 ? longTitle : Esc + QStringLiteral("M") + Esc + longTitle, QString::number(i)));
    const QList<QString> warnings = KLXRowValidation::warnings(rows, std::nullopt, messages);
    ASSERT_EQ(warnings.size(), 5000);
    EXPECT_TRUE(warnings[0].isNull());
    EXPECT_EQ(warnings[1], clash(QStringLiteral("M→") + longTitle));
    EXPECT_EQ(warnings[2], messages.conflict);
    EXPECT_EQ(warnings[3], messages.conflict);
}
