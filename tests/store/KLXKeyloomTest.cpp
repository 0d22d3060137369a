/*
 * Checks the row object that pairs an application's menu title with a key equivalent, and the
 * application record it belongs to. A title that begins with the separator is a menu path, and the
 * display and beautified titles are derived from it, while a title without it is left as it is.
 * Shortcuts are held as strings and converted through the pinned keyboard layout. Rows travel over
 * a pasteboard as property lists, which are read back with unexpected types and broken data in
 * mind. Throughout, null means absent and empty means present, and many checks exist to keep the
 * two apart.
 */
#include "store/KLXKeyloom.h"
#include "store/KLXAplication.h"

#include "keyboard/PinnedKeyboardLayout.h"
#include "platform/ui/MemoryPasteboard.h"

#include <gtest/gtest.h>

#include <QSet>

namespace {

// Stored paths begin with this separator, and that leading one is what tells a path from a plain
// title.
const QString esc = KLXMenuPathSeparator;

// Builds the stored form by default, with a separator before each title. With leadingSeparator
// false it gives the display form, with separators between the titles only.
QString path(std::initializer_list<QString> titles, bool leadingSeparator = true)
{
    QString result;
    bool first = true;
    for (const QString &title : titles) {
        // The first title gets a separator only on request; the later ones need one in both forms.
        if (!first || leadingSeparator)
            result += esc;
        result += title;
        first = false;
    }
    return result;
}

TEST(KLXKeyloomTitles, DisplayAndBeautifiedForms)
{
    struct Row
    {
        const char *name;
        QString title;
        QString display;
        QString beautified;
    };
    // Only a title that starts with the separator is treated as a path: the display form drops
    // that first one, and the beautified form also turns the rest into arrows. Three separators in
    // a row thus display as two and beautify to "→→". Without a leading separator nothing is
    // replaced, even when there are others inside.
    const Row rows[] = {
        { "storedPath", path({ "File", "Close" }), path({ "File", "Close" }, false), QStringLiteral("File→Close") },
        { "deepPath", path({ "File", "Export", "PDF" }), path({ "File", "Export", "PDF" }, false),
            QStringLiteral("File→Export→PDF") },
        { "pathWithoutLeadingSeparatorStaysAsItIs", path({ "File", "Close" }, false), path({ "File", "Close" }, false),
            path({ "File", "Close" }, false) },
        { "plainTitle", QStringLiteral("Save As…"), QStringLiteral("Save As…"), QStringLiteral("Save As…") },
        { "separatorAlone", esc, QStringLiteral(""), QStringLiteral("") },
        { "emptyComponents", esc + esc + esc, esc + esc, QStringLiteral("→→") },
        { "empty", QStringLiteral(""), QStringLiteral(""), QStringLiteral("") },
    };
    for (const Row &row : rows) {
        const KLXKeyloom keyloom(QStringLiteral("com.example.app"), row.title, QString());
        EXPECT_EQ(keyloom.displayTitle(), row.display) << row.name;
        EXPECT_EQ(keyloom.beautifiedTitle(), row.beautified) << row.name;
    }

    // Braces are needed here, since with parentheses and nothing but QString() arguments the line
    // would declare a function. An absent title must give absent derived titles, not empty ones.
    const KLXKeyloom untitled { QString(), QString(), QString() };
    EXPECT_TRUE(untitled.displayTitle().isNull());
    EXPECT_TRUE(untitled.beautifiedTitle().isNull());
}

TEST(KLXKeyloomTitles, SettingTheDisplayTitleStoresPathsWithTheirSeparator)
{
    struct Row
    {
        const char *name;
        QString typed;
        QString stored;
        QString display;
    };
    // Typed text that contains a separator but does not start with one gains it in front, so
    // "File" with a trailing separator is stored with one on both sides. Text that already starts
    // with one is stored unchanged and must not get a second.
    const Row rows[] = {
        { "typedPathGainsLeadingSeparator", path({ "File", "Close" }, false), path({ "File", "Close" }),
            path({ "File", "Close" }, false) },
        { "plainTitleAsTyped", QStringLiteral("Close"), QStringLiteral("Close"), QStringLiteral("Close") },
        { "alreadyStoredForm", path({ "Close" }), path({ "Close" }), QStringLiteral("Close") },
        { "storedPathWithMoreSeparators", path({ "File", "Close" }), path({ "File", "Close" }),
            path({ "File", "Close" }, false) },
        { "trailingSeparator", QStringLiteral("File") + esc, esc + QStringLiteral("File") + esc,
            QStringLiteral("File") + esc },
        { "empty", QStringLiteral(""), QStringLiteral(""), QStringLiteral("") },
    };
    for (const Row &row : rows) {
        // Starts from another title, so a setter that did nothing would be noticed.
        KLXKeyloom keyloom(QString(), QStringLiteral("before"), QString());
        keyloom.setDisplayTitle(row.typed);
        EXPECT_EQ(keyloom.title(), row.stored) << row.name;
        EXPECT_EQ(keyloom.displayTitle(), row.display) << row.name;
    }
    KLXKeyloom keyloom(QString(), QStringLiteral("before"), QString());
    // Null has to pass through as null; the table above covers the empty string.
    keyloom.setDisplayTitle(QString());
    EXPECT_TRUE(keyloom.title().isNull());
}

TEST(KLXKeyloomTitles, NewTitleReplacesTheDerivedTitles)
{
    KLXKeyloom keyloom(QString(), path({ "File", "Close" }), QString());
    // Reads a derived title before the change, so that a form kept from the old title would show
    // up in the checks below.
    ASSERT_EQ(keyloom.beautifiedTitle(), QStringLiteral("File→Close"));
    keyloom.setTitle(path({ "Edit", "Copy" }));
    EXPECT_EQ(keyloom.displayTitle(), path({ "Edit", "Copy" }, false));
    EXPECT_EQ(keyloom.beautifiedTitle(), QStringLiteral("Edit→Copy"));
    // Goes from a path to a plain title, where no part of the old path form may remain.
    keyloom.setTitle(QStringLiteral("Paste"));
    EXPECT_EQ(keyloom.displayTitle(), QStringLiteral("Paste"));
    EXPECT_EQ(keyloom.beautifiedTitle(), QStringLiteral("Paste"));

    // A copy taken for work elsewhere keeps its titles while the row changes.
    const KLXKeyloom copy = keyloom;
    // Changes the original after the copy was made; the copy must not see it.
    keyloom.setTitle(QStringLiteral("Undo"));
    EXPECT_EQ(copy.beautifiedTitle(), QStringLiteral("Paste"));
}

TEST(KLXKeyloomPlaceholder, FirstNonEmptyValueEndsThePlaceholderForGood)
{
    struct Step
    {
        const char *action;
        QString value;
        bool placeholderAfter;
    };
    // The steps run in order on one row. Empty and null values leave the placeholder in place,
    // "Save" ends it, and emptying the title again does not bring it back.
    const Step steps[] = {
        { "title", QStringLiteral(""), true },
        { "key", QStringLiteral(""), true },
        { "title", QString(), true },
        { "key", QString(), true },
        { "title", QStringLiteral("Save"), false },
        { "title", QStringLiteral(""), false },
    };
    KLXKeyloom row { QString(), QString(), QString() };
    row.setIsPlaceholder(true);
    for (const Step &step : steps) {
        // Wrapping the action in QByteArray compares the text; comparing the two pointers would
        // not.
        if (QByteArray(step.action) == "title")
            row.setTitle(step.value);
        else
            row.setKeyEquivalent(step.value);
        EXPECT_EQ(row.isPlaceholder(), step.placeholderAfter) << step.action << " " << qPrintable(step.value);
    }

    // A second row shows that a key equivalent ends the placeholder without any title being set.
    KLXKeyloom byKey { QString(), QString(), QString() };
    byKey.setIsPlaceholder(true);
    byKey.setKeyEquivalent(QStringLiteral("@s"));
    EXPECT_FALSE(byKey.isPlaceholder());
    byKey.setKeyEquivalent(QString());
    EXPECT_FALSE(byKey.isPlaceholder());

    // A new row is no placeholder until it is marked as one.
    EXPECT_FALSE(KLXKeyloom(QString(), QString(), QString()).isPlaceholder());
}

TEST(KLXKeyloomShortcut, TravelsThroughTheKeyEquivalent)
{
    // Needed because both the conversion to a string and the way back look up the layout.
    PinnedKeyboardLayout pin(QStringLiteral("us"));
    const KLXKeyCombo commandShiftS { 1, KLXKeyCombo::CommandFlag | KLXKeyCombo::ShiftFlag };
    // Passing a key combination as the third argument picks the constructor that writes it as a
    // string: key code 1 with Command and Shift becomes "@$s".
    KLXKeyloom row(QStringLiteral("com.example.app"), QStringLiteral("Save As…"), commandShiftS);
    EXPECT_EQ(row.keyEquivalent(), QStringLiteral("@$s"));
    EXPECT_EQ(row.shortcut(), commandShiftS);

    // A key that cannot be written clears the key equivalent to none.
    row.setShortcut(KLXKeyCombo { 90, KLXKeyCombo::CommandFlag });
    // The earlier "@$s" must not survive a shortcut that has no string, or the row would go on
    // showing a key nobody chose.
    EXPECT_TRUE(row.keyEquivalent().isNull());
    EXPECT_FALSE(row.shortcut().has_value());

    // A stored string the layout cannot read stays as stored.
    row.setKeyEquivalent(QStringLiteral("@\u2196"));
    // The stored string and its reading are separate: shortcut gives nothing for it, while
    // keyEquivalent still returns it untouched.
    EXPECT_FALSE(row.shortcut().has_value());
    EXPECT_EQ(row.keyEquivalent(), QStringLiteral("@\u2196"));

    row.setShortcut(std::nullopt);
    EXPECT_TRUE(row.keyEquivalent().isNull());
    // The explicit optional type picks the constructor that takes a shortcut; a bare QString()
    // would pick the one that takes a string.
    EXPECT_TRUE(KLXKeyloom(QString(), QString(), std::optional<KLXKeyCombo>()).keyEquivalent().isNull());
}

TEST(KLXKeyloomPasteboard, PropertyListHoldsThePresentStrings)
{
    // The key equivalent is null here, so the property list must leave its entry out.
    KLXKeyloom row(QStringLiteral("com.example.app"), path({ "File", "Close" }), QString());
    row.setWarningMessage(QStringLiteral("Ambiguous"));
    row.setIsPlaceholder(true);

    const PropertyList plist = row.pasteboardPropertyListForType(KLXKeyloom::PasteboardType);
    ASSERT_TRUE(plist.isDictionary());
    // Two entries for the identifier and the title. The warning message and the placeholder mark
    // are set above but belong to the row on screen and are not written.
    EXPECT_EQ(plist.count(), 2);
    EXPECT_EQ(plist.value(QStringLiteral("bundleIdentifier")).asString(), QStringLiteral("com.example.app"));
    EXPECT_EQ(plist.value(QStringLiteral("title")).asString(), path({ "File", "Close" }));
    EXPECT_FALSE(plist.contains(QStringLiteral("keyEquivalent")));

    // Asking for a type the row does not offer gives a null property list.
    EXPECT_TRUE(row.pasteboardPropertyListForType(QStringLiteral("public.utf8-plain-text")).isNull());
    EXPECT_EQ(KLXKeyloom::writableTypesForPasteboard(), QStringList { KLXKeyloom::PasteboardType });
    EXPECT_EQ(KLXKeyloom::readableTypesForPasteboard(), QStringList { KLXKeyloom::PasteboardType });
    EXPECT_EQ(KLXKeyloom::readingOptionsForType(QStringLiteral("anything")), 2);
}

TEST(KLXKeyloomPasteboard, RowsRoundTripThroughThePasteboard)
{
    MemoryPasteboard pasteboard;
    // The three rows differ in their key equivalent: one is present, one is null and one is empty.
    // Each has to come back in the same state.
    auto withKey = std::make_shared<KLXKeyloom>(
        QStringLiteral("com.example.app"), path({ "File", "Close" }), QStringLiteral("@w"));
    withKey->setWarningMessage(QStringLiteral("Duplicate"));
    auto withoutKey = std::make_shared<KLXKeyloom>(QString(), QStringLiteral("Minimize"), QString());
    auto emptyKey = std::make_shared<KLXKeyloom>(QString(), QStringLiteral("Zoom"), QStringLiteral(""));
    ASSERT_TRUE(KLXKeyloom::writeObjects({ withKey, withoutKey, emptyKey }, pasteboard));

    const QList<std::shared_ptr<KLXKeyloom>> read = KLXKeyloom::readObjects(pasteboard);
    ASSERT_EQ(read.size(), 3);
    // Compares pointers: reading builds new rows and does not hand back those that were written.
    EXPECT_NE(read[0], withKey);
    EXPECT_EQ(read[0]->bundleIdentifier(), QStringLiteral("com.example.app"));
    EXPECT_EQ(read[0]->title(), path({ "File", "Close" }));
    // Only the title travels; the beautified form is derived again from it.
    EXPECT_EQ(read[0]->beautifiedTitle(), QStringLiteral("File→Close"));
    EXPECT_EQ(read[0]->keyEquivalent(), QStringLiteral("@w"));
    EXPECT_TRUE(read[0]->warningMessage().isNull());
    // An absent identifier is left out when written and has to come back as null.
    EXPECT_TRUE(read[1]->bundleIdentifier().isNull());
    EXPECT_TRUE(read[1]->keyEquivalent().isNull());
    EXPECT_FALSE(read[2]->keyEquivalent().isNull()) << "an empty string is present, not none";
    EXPECT_TRUE(read[2]->keyEquivalent().isEmpty());
    for (const auto &row : read)
        EXPECT_FALSE(row->isPlaceholder());
}

TEST(KLXKeyloomPasteboard, HostileItemsGiveNoRowsOrAbsentValues)
{
    using Dict = PropertyList::Dictionary;
    // Wrong-typed entries count as absent.
    const PropertyList wrongTypes(Dict {
        { QStringLiteral("bundleIdentifier"), PropertyList::integer(7) },
        { QStringLiteral("title"), PropertyList(PropertyList::Array { PropertyList(QStringLiteral("x")) }) },
        { QStringLiteral("keyEquivalent"), PropertyList(QStringLiteral("@k")) },
        { QStringLiteral("isPlaceholder"), PropertyList::boolean(true) },
    });
    // The type differs from the one rows are written with, yet the dictionary is still read, as
    // the result follows from the contents.
    const auto row = KLXKeyloom::fromPasteboardPropertyList(wrongTypes, QStringLiteral("other.type"));
    // A dictionary with some unusable values still makes a row, and the test must stop here if it
    // does not, because the lines below dereference it.
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->bundleIdentifier().isNull());
    EXPECT_TRUE(row->title().isNull());
    EXPECT_TRUE(row->displayTitle().isNull());
    EXPECT_EQ(row->keyEquivalent(), QStringLiteral("@k"));
    // The dictionary contains a true isPlaceholder entry, which reading ignores.
    EXPECT_FALSE(row->isPlaceholder());

    // None of these five values is a dictionary, so each gives a null pointer and not an empty
    // row. The byte array states its length because its first byte is zero and would otherwise end
    // the text.
    for (const PropertyList &item : { PropertyList(), PropertyList(QStringLiteral("title")), PropertyList::integer(1),
             PropertyList(PropertyList::Array {}), PropertyList::data(QByteArray("\0\1", 2)) })
        EXPECT_FALSE(KLXKeyloom::fromPasteboardPropertyList(item, KLXKeyloom::PasteboardType));

    struct Contents
    {
        const char *name;
        QByteArray data;
        int rows;
    };
    // In the mixed array the integer and the string are skipped, while the empty dictionary and
    // the one with a title each make a row, which gives 2. A single dictionary outside an array
    // counts as one row, and bytes that do not parse give none.
    const Contents contents[] = {
        { "mixedArray",
            PropertyList(PropertyList::Array { PropertyList::integer(3), PropertyList(Dict {}),
                             PropertyList(QStringLiteral("s")),
                             PropertyList(Dict { { QStringLiteral("title"), PropertyList(QStringLiteral("T")) } }) })
                .serialize(PropertyList::Format::Xml),
            2 },
        { "singleDictionary",
            PropertyList(Dict { { QStringLiteral("title"), PropertyList(QStringLiteral("T")) } })
                .serialize(PropertyList::Format::Xml),
            1 },
        { "string", PropertyList(QStringLiteral("x")).serialize(PropertyList::Format::Xml), 0 },
        { "notAPropertyList", QByteArray("<plist><dict><key>title</key>"), 0 },
        { "binaryGarbage", QByteArray("bplist00\xff\xff\xff", 11), 0 },
        { "empty", QByteArray(), 0 },
    };
    for (const Contents &entry : contents) {
        MemoryPasteboard pasteboard;
        // Puts the raw bytes under the row type, so that readObjects has to cope with them itself.
        pasteboard.setData(entry.data, KLXKeyloom::PasteboardType);
        EXPECT_EQ(KLXKeyloom::readObjects(pasteboard).size(), entry.rows) << entry.name;
    }

    // Holds a string but nothing under the row type, so there is nothing to read.
    MemoryPasteboard otherType;
    otherType.setString(QStringLiteral("@s"));
    EXPECT_TRUE(KLXKeyloom::readObjects(otherType).isEmpty());
}

// With an identifier, equality looks at it alone and ignores the name. Without one, a record is
// equal just to itself, so two records named "All Applications" stay different.
TEST(KLXAplication, EqualityFollowsTheBundleIdentifier)
{
    const KLXAplication mail(QStringLiteral("com.example.mail"), QStringLiteral("Mail"));
    const KLXAplication mailRenamed(QStringLiteral("com.example.mail"), QStringLiteral("Post"));
    const KLXAplication notes(QStringLiteral("com.example.notes"), QStringLiteral("Mail"));
    const KLXAplication allApplications(QString(), QStringLiteral("All Applications"));
    const KLXAplication otherAllApplications(QString(), QStringLiteral("All Applications"));
    const KLXAplication separator { QString(), QString() };
    // An empty identifier counts as present, so this record must not equal one that has none.
    const KLXAplication emptyIdentifier(QStringLiteral(""), QStringLiteral("Odd"));

    struct Row
    {
        const char *name;
        // References and not copies: a record without an identifier equals itself by being the
        // same object, so a copy in the row would break the rows that expect that.
        const KLXAplication &a;
        const KLXAplication &b;
        bool equal;
    };
    const Row rows[] = {
        { "sameIdentifierOtherName", mail, mailRenamed, true },
        { "otherIdentifierSameName", mail, notes, false },
        { "allApplicationsEqualsItself", allApplications, allApplications, true },
        { "twoAllApplicationsRecords", allApplications, otherAllApplications, false },
        { "separatorEqualsItself", separator, separator, true },
        { "withAndWithoutIdentifier", mail, allApplications, false },
        { "withoutAndWithIdentifier", allApplications, mail, false },
        { "emptyIdentifierIsNotNone", emptyIdentifier, separator, false },
        { "noneIsNotEmptyIdentifier", separator, emptyIdentifier, false },
    };
    for (const Row &row : rows) {
        EXPECT_EQ(row.a == row.b, row.equal) << row.name;
        // Equal records must have equal hashes, or a QHash or QSet could hold the same application
        // twice.
        if (row.equal) {
            EXPECT_EQ(qHash(row.a), qHash(row.b)) << row.name;
        }
    }
    // Records without an identifier share the hash 0 though they are unequal, which hashing
    // allows. Those with one use the hash of the identifier string.
    EXPECT_EQ(qHash(allApplications), 0u);
    EXPECT_EQ(qHash(mail), qHash(QStringLiteral("com.example.mail")));
}

TEST(KLXAplication, MenuCacheIsCompleteOrEmpty)
{
    KLXAplication application(QStringLiteral("com.example.mail"), QStringLiteral("Mail"));
    EXPECT_EQ(application.localizedName(), QStringLiteral("Mail"));
    EXPECT_TRUE(application.icon().isNull());
    // Before a menu has been read the lists are absent, which is not the same as being empty.
    EXPECT_FALSE(application.menuCache());
    EXPECT_FALSE(application.topLevelMenuItems());
    EXPECT_FALSE(application.leafMenuItems());

    // Items are only held here; empty lists stand for a tree read without items.
    application.setMenuCache(KLXAplication::MenuCache {});
    // Setting the cache makes the four lists available together; a caller finding one of them can
    // count on the others.
    ASSERT_TRUE(application.topLevelMenuItems());
    ASSERT_TRUE(application.allMenuItems());
    ASSERT_TRUE(application.nodeMenuItems());
    ASSERT_TRUE(application.leafMenuItems());
    // The menu was read and had no items, so the list exists and is empty.
    EXPECT_TRUE(application.allMenuItems()->isEmpty());

    // Clearing takes the lists away again, so the record returns to the state of a menu not yet
    // read.
    application.setMenuCache(std::nullopt);
    EXPECT_FALSE(application.menuCache());
    EXPECT_FALSE(application.nodeMenuItems());
}

} // namespace
