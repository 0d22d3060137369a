/*
 * Tests how per-application menu shortcuts are read and saved, working on property-list files in a
 * temporary home folder. Most tests share a fixture that seeds a domain file, reads or saves rows
 * through KLXKeyloom's static functions, and then looks at the files on disk, the notifications
 * caught by a recorder and the usage counters. Files are seeded as XML so that an untouched file
 * can be told from a rewritten one. Counters reach the disk only after the event loop has turned,
 * so a test that reads them from a file must let it turn first. The file-size-limit test runs in a
 * child process, and the last test hands its own services to a KLXPreferencesStore.
 */
#include "store/KLXPreferencesStore.h"

#include "store/KLXAplication.h"
#include "store/KLXKeyloom.h"

#include "platform/log/SystemLog.h"
#include "platform/prefs/PreferencesService.h"
#include "platform/prefs/UserDefaults.h"

#include "platform/runtime/ProcessSignals.h"
#include "platform/runtime/SharedService.h"
#include "support/TemporaryHome.h"
#include "support/notify/RecordingDistributedNotificationCenter.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <sys/resource.h>

namespace {

using Dictionary = PropertyList::Dictionary;
using Rows = QList<std::shared_ptr<KLXKeyloom>>;

const QString Editor = QStringLiteral("com.example.Editor");
const QString Key = KLXKeyloom::UserKeyEquivalentsKey;

// Gives a path relative to the home folder, so callers pass it through a TemporaryHome.
// "com.example.Editor" becomes Library/Preferences/com.example.Editor.plist.
QString prefsFile(const QString &domain)
{
    return QStringLiteral("Library/Preferences/%1.plist").arg(domain);
}

// One arg() call fills both places, because QString::arg replaces every occurrence of the
// lowest-numbered marker. The identifier names the container folder and also the file inside it.
QString containerFile(const QString &id)
{
    return QStringLiteral("Library/Containers/%1/Data/Library/Preferences/%1.plist").arg(id);
}

PropertyList strings(std::initializer_list<std::pair<const char *, const char *>> entries)
{
    Dictionary dictionary;
    for (const auto &[key, value] : entries)
        dictionary.insert(QString::fromUtf8(key), PropertyList(QString::fromUtf8(value)));
    return PropertyList(dictionary);
}

std::shared_ptr<KLXKeyloom> row(const QString &bundleIdentifier, const QString &title, const QString &keyEquivalent)
{
    return std::make_shared<KLXKeyloom>(bundleIdentifier, title, keyEquivalent);
}

// Members are constructed in declaration order and destroyed in reverse: the home folder exists
// before the other members and outlives them, and the recorder must exist before the override that
// installs it.
class PreferencesStoreTest : public ::testing::Test
{
protected:
    // The usage session is counted once per process, and tests run in one process share that
    // state. Without the reset, the session counts expected below would depend on which tests ran
    // before.
    void SetUp() override { KLXKeyloom::resetUsageSessionForTesting(); }

    // Written as XML: a file still in XML afterwards was not rewritten.
    void writeXml(const QString &relative, const Dictionary &dictionary)
    {
        // A failed ASSERT in a helper leaves only the helper. The test itself goes on, so a failed
        // write can show up again as later mismatches.
        ASSERT_TRUE(home.writeFile(relative, PropertyList(dictionary).serialize(PropertyList::Format::Xml)));
    }
    PropertyList read(const QString &relative, PropertyList::Format *format = nullptr)
    {
        return PropertyList::parse(home.readFile(relative), nullptr, format);
    }
    bool isXml(const QString &relative)
    {
        // Starts as Binary, so a parse that never sets the format cannot pass for XML. A null
        // result, as for a file that holds nothing readable, answers false as well.
        PropertyList::Format format = PropertyList::Format::Binary;
        return !read(relative, &format).isNull() && format == PropertyList::Format::Xml;
    }
    PropertyList customMenuList()
    {
        return read(prefsFile(KLXKeyloom::CustomMenuDomain)).value(KLXKeyloom::CustomMenuApplicationsKey);
    }
    // The counters are written like every user default: on the next turn, coalesced.
    PropertyList usage(const QString &key)
    {
        // Lets the pending write of the defaults run, since the value is then taken from the file
        // and not from memory.
        QCoreApplication::processEvents();
        return read(prefsFile(QStringLiteral("com.korvane.Keylooms"))).value(key);
    }

    TemporaryHome home;
    std::shared_ptr<RecordingDistributedNotificationCenter> notifications
        = std::make_shared<RecordingDistributedNotificationCenter>();
    ScopedOverride<DistributedNotificationCenter> notificationsInstalled { notifications };
    KLXAplication editor { Editor, QStringLiteral("Editor") };
};

TEST_F(PreferencesStoreTest, ReadsOneRowPerEntrySortedLikeTheFinder)
{
    writeXml(prefsFile(Editor),
        { { Key,
            PropertyList(Dictionary { { QStringLiteral("Save 10"), PropertyList(QStringLiteral("@1")) },
                { QStringLiteral("save 2"), PropertyList(QStringLiteral("@2")) },
                { QStringLiteral("Zoom"), PropertyList(QStringLiteral("")) },
                { QStringLiteral("apple"), PropertyList(QStringLiteral("@a")) },
                { QStringLiteral("Odd"), PropertyList::integer(5) } }) } });

    PropertyList stored;
    const Rows rows = KLXKeyloom::keyloomsWithApplication(&editor, &stored);
    QStringList titles;
    for (const auto &r : rows) {
        titles << r->title();
        EXPECT_EQ(r->bundleIdentifier(), Editor);
    }
    // Letter case is ignored and digit runs compare as numbers, so "save 2" comes before "Save 10"
    // (2 < 10). A plain comparison by character code would give Odd, Save 10, Zoom, apple, save 2.
    EXPECT_EQ(titles,
        (QStringList { QStringLiteral("apple"), QStringLiteral("Odd"), QStringLiteral("save 2"),
            QStringLiteral("Save 10"), QStringLiteral("Zoom") }));
    EXPECT_EQ(rows[0]->keyEquivalent(), QStringLiteral("@a"));
    // Tested with isNull() because QString's == treats a null and an empty string as equal, so a
    // comparison with "" could not tell an absent value from a stored empty one.
    EXPECT_TRUE(rows[1]->keyEquivalent().isNull()) << "a value that is no string counts as absent";
    EXPECT_EQ(rows[4]->keyEquivalent(), QStringLiteral(""));
    // The out parameter receives the dictionary as stored, not one rebuilt from the rows: "Odd"
    // still holds the integer 5 here although its row has no key equivalent.
    EXPECT_EQ(stored, KLXKeyloom::userKeyEquivalentsForApplication(&editor));
    EXPECT_EQ(stored.value(QStringLiteral("Odd")), PropertyList::integer(5));
}

TEST_F(PreferencesStoreTest, ReadingAnythingButADictionaryGivesNoRows)
{
    const struct
    {
        const char *row;
        std::optional<PropertyList> stored; // nullopt: no file at all
    } cases[] = {
        { "no domain", std::nullopt },
        { "no key", PropertyList() },
        { "array", PropertyList::array({ PropertyList(QStringLiteral("Save")) }) },
        { "string", PropertyList(QStringLiteral("@s")) },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.row);
        // The cases share one home folder, so the file of the previous case has to go first.
        // Removing a file that does not exist merely returns false.
        QFile::remove(home.filePath(prefsFile(Editor)));
        if (c.stored) {
            Dictionary domain { { QStringLiteral("Other"), PropertyList::boolean(true) } };
            // A null entry leaves the key out, which makes the "no key" case: the domain file
            // exists but holds only "Other".
            if (!c.stored->isNull())
                domain.insert(Key, *c.stored);
            writeXml(prefsFile(Editor), domain);
        }
        // Starts with a value that no case stores, so the check below fails if the call leaves the
        // out parameter untouched.
        PropertyList stored = PropertyList::integer(99);
        EXPECT_TRUE(KLXKeyloom::keyloomsWithApplication(&editor, &stored).isEmpty());
        // The raw value comes back even when it gives no rows: the array and the string are
        // returned as stored, and a missing file or key gives a null list.
        EXPECT_EQ(stored, c.stored.value_or(PropertyList()));
    }
}

TEST_F(PreferencesStoreTest, SavingWhatWasReadWritesAndPostsNothing)
{
    // The second title starts with an escape character and has another between its parts. The
    // literal is split because a hex escape takes in every hex digit that follows: in "\x1bFile"
    // the F would become part of the number, as would the C of "Close".
    writeXml(prefsFile(Editor),
        { { Key,
            strings({ { "Save", "@s" },
                { "\x1b"
                  "File\x1b"
                  "Close",
                    "@w" } }) } });
    const Rows rows = KLXKeyloom::keyloomsWithApplication(&editor);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_TRUE(KLXKeyloom::saveKeylooms(rows, &editor));
    EXPECT_TRUE(isXml(prefsFile(Editor)));
    EXPECT_TRUE(notifications->posts().isEmpty());
    // A save without changes does not register the domain in the custom-menu list either, so that
    // file is never created.
    EXPECT_FALSE(QFileInfo::exists(home.filePath(prefsFile(KLXKeyloom::CustomMenuDomain))));

    // No rows for an application without stored value: the empty dictionary equals none.
    KLXAplication fresh(QStringLiteral("com.example.Fresh"), QStringLiteral("Fresh"));
    EXPECT_TRUE(KLXKeyloom::saveKeylooms(Rows(), &fresh));
    EXPECT_FALSE(QFileInfo::exists(home.filePath(prefsFile(QStringLiteral("com.example.Fresh")))));
    EXPECT_TRUE(notifications->posts().isEmpty());
}

TEST_F(PreferencesStoreTest, AChangeIsWrittenOncePostedOnceAndCounted)
{
    writeXml(prefsFile(Editor),
        { { Key, strings({ { "Save", "@s" } }) }, { QStringLiteral("Theme"), PropertyList(QStringLiteral("dark")) } });
    // These rows are edited and saved again several times below. Each save compares the complete
    // set with what is stored, so a row taken out of the list is a removal.
    Rows rows = KLXKeyloom::keyloomsWithApplication(&editor);
    rows[0]->setKeyEquivalent(QStringLiteral("@S")); // letter case alone is a change
    rows.append(row(Editor,
        QStringLiteral("\x1b"
                       "File\x1b"
                       "Export\x1b"
                       "PDF"),
        QStringLiteral("@~p")));
    rows.append(row(Editor, QStringLiteral("Print"), QString())); // cleared: stored as ""

    ASSERT_TRUE(KLXKeyloom::saveKeylooms(rows, &editor));
    const PropertyList expected = strings({ { "Save", "@S" },
        { "\x1b"
          "File\x1b"
          "Export\x1b"
          "PDF",
            "@~p" },
        { "Print", "" } });
    const PropertyList domain = read(prefsFile(Editor));
    EXPECT_EQ(domain.value(Key), expected);
    // The save replaces one key of the domain; the application's other settings in the same file
    // have to survive it.
    EXPECT_EQ(domain.value(QStringLiteral("Theme")), PropertyList(QStringLiteral("dark")));
    EXPECT_EQ(customMenuList(), PropertyList::array({ PropertyList(Editor) }));

    const auto posts = notifications->posts();
    ASSERT_EQ(posts.size(), 1);
    EXPECT_EQ(posts[0].name, QStringLiteral("com.apple.userkeyequivalentsdidchange"));
    // The notification carries the whole new dictionary under the domain's name, not just the
    // entries that changed.
    EXPECT_EQ(posts[0].userInfo, (Dictionary { { Editor, expected } }));
    // One operation for each entry changed or added: "Save" from @s to @S, the Export title and
    // "Print" make 3, though there was one save and one notification.
    EXPECT_EQ(usage(KLXKeyloom::UsageOperationsKey), PropertyList::integer(3));
    EXPECT_EQ(usage(KLXKeyloom::UsageSessionsKey), PropertyList::integer(1));

    // The same rows again: nothing to do.
    EXPECT_TRUE(KLXKeyloom::saveKeylooms(rows, &editor));
    EXPECT_EQ(notifications->posts().size(), 1);

    // Another change in the same process counts operations, not sessions; a removal
    // alone counts no operation.
    rows[0]->setKeyEquivalent(QStringLiteral("@s"));
    ASSERT_TRUE(KLXKeyloom::saveKeylooms(rows, &editor));
    rows.removeLast();
    ASSERT_TRUE(KLXKeyloom::saveKeylooms(rows, &editor));
    // A removal is still a change to be written and announced: the first save, the new equivalent
    // and the removed row make three posts.
    EXPECT_EQ(notifications->posts().size(), 3);
    // 3 from the first save, 1 for the changed "Save" and 0 for the removed "Print".
    EXPECT_EQ(usage(KLXKeyloom::UsageOperationsKey), PropertyList::integer(4));
    EXPECT_EQ(usage(KLXKeyloom::UsageSessionsKey), PropertyList::integer(1));

    // Stands in for a new start of the program. The stored count carries on, so the next counted
    // save takes the sessions from 1 to 2.
    KLXKeyloom::resetUsageSessionForTesting();
    rows[0]->setKeyEquivalent(QStringLiteral("@~s"));
    ASSERT_TRUE(KLXKeyloom::saveKeylooms(rows, &editor));
    EXPECT_EQ(usage(KLXKeyloom::UsageSessionsKey), PropertyList::integer(2));
}

// The shortcuts are durable when the save returns; the program's own counters are not
// worth a sync of their own and go out with the next coalesced write of its defaults.
TEST_F(PreferencesStoreTest, ASaveWritesTheDomainAtOnceAndTheCountersOnTheNextTurn)
{
    const QString counters = prefsFile(QStringLiteral("com.korvane.Keylooms"));
    const Rows rows { row(Editor, QStringLiteral("Save"), QStringLiteral("@s")) };
    ASSERT_TRUE(KLXKeyloom::saveKeylooms(rows, &editor));
    EXPECT_EQ(read(prefsFile(Editor)).value(Key), strings({ { "Save", "@s" } }));
    EXPECT_FALSE(QFileInfo::exists(home.filePath(counters)));
    // The new count can already be read from the defaults in memory while its file does not exist
    // yet.
    EXPECT_EQ(UserDefaults::standardUserDefaults().integerForKey(KLXKeyloom::UsageOperationsKey), 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(read(counters).value(KLXKeyloom::UsageOperationsKey), PropertyList::integer(1));
}

TEST_F(PreferencesStoreTest, RowsWithoutUsableTitleAreLeftOutAndAnswerNo)
{
    // Only the first "Save" and "Open" are usable. The second "Save" repeats a title, and the next
    // two rows have an empty and a null title.
    const Rows rows { row(Editor, QStringLiteral("Save"), QStringLiteral("@s")),
        row(Editor, QStringLiteral("Save"), QStringLiteral("@S")),
        row(Editor, QStringLiteral(""), QStringLiteral("@x")), row(Editor, QString(), QStringLiteral("@y")),
        row(Editor, QStringLiteral("Open"), QStringLiteral("@o")) };
    // The answer NO does not mean that nothing was saved: the usable rows are still written and
    // announced.
    EXPECT_FALSE(KLXKeyloom::saveKeylooms(rows, &editor));
    EXPECT_EQ(read(prefsFile(Editor)).value(Key), strings({ { "Save", "@s" }, { "Open", "@o" } }));
    EXPECT_EQ(notifications->posts().size(), 1);
    EXPECT_TRUE(usage(KLXKeyloom::UsageOperationsKey).isNull()) << "nothing counted when the answer is NO";

    // The usable rows now equal what is stored, so nothing is written or posted again, but the
    // answer stays NO because the same rows are still left out.
    EXPECT_FALSE(KLXKeyloom::saveKeylooms(rows, &editor));
    EXPECT_EQ(notifications->posts().size(), 1);
}

// Rows arrive in any order; each title keeps its first row wherever the repeat is.
TEST_F(PreferencesStoreTest, ManyRowsInAnyOrderKeepTheFirstRowOfEachTitle)
{
    const QList<QList<int>> orders {
        { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 }, // ascending, as far as titles go
        { 9, 8, 7, 6, 5, 4, 3, 2, 1, 0 }, { 3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9 }, // repeats near and far
        { 2, 10, 2, 11, 12, 10, 0, 20, 1, 2 }, // "10" falls between "1" and "2"
    };
    for (const QList<int> &order : orders) {
        Rows rows;
        Dictionary expected;
        bool unique = true;
        for (qsizetype i = 0; i < order.size(); ++i) {
            const QString title = QStringLiteral("Item %1").arg(order[i]);
            // The letter encodes the row's position (0 gives @a, 1 gives @b), so the stored value
            // shows which of several repeats won. In the last order title 2 is at positions 0, 2
            // and 8, and @a must be kept.
            const QString equivalent = QStringLiteral("@%1").arg(QChar(u'a' + int(i)));
            rows.append(row(Editor, title, equivalent));
            if (expected.contains(title))
                unique = false;
            else
                expected.insert(title, PropertyList(equivalent));
        }
        // A single repeated title is enough for NO; only the first two orders answer YES.
        EXPECT_EQ(KLXKeyloom::saveKeylooms(rows, &editor), unique);
        // All passes save to the same domain, so this also shows that a save replaces the
        // dictionary and does not merge into it: the last order has no "Item 3" to "Item 9", and
        // those left by the pass before must be gone.
        EXPECT_EQ(read(prefsFile(Editor)).value(Key), PropertyList(expected));
    }
}

TEST_F(PreferencesStoreTest, RowsOfAnotherApplicationArePassedOver)
{
    // Identifiers are compared with letter case, so "com.example.editor" is another application.
    // The third row has an empty title yet does not turn the answer to NO: rows of other
    // applications are dropped before their titles are judged.
    const Rows rows { row(QStringLiteral("com.example.editor"), QStringLiteral("Save"), QStringLiteral("@s")),
        row(QString(), QStringLiteral("Save"), QStringLiteral("@s")),
        row(QStringLiteral("com.example.Other"), QStringLiteral(""), QStringLiteral("@s")),
        row(Editor, QStringLiteral("Close"), QStringLiteral("@w")) };
    EXPECT_TRUE(KLXKeyloom::saveKeylooms(rows, &editor));
    EXPECT_EQ(read(prefsFile(Editor)).value(Key), strings({ { "Close", "@w" } }));
}

TEST_F(PreferencesStoreTest, SavingNoRowsEmptiesTheDictionaryAndDropsItFromTheList)
{
    writeXml(prefsFile(Editor), { { Key, strings({ { "Save", "@s" } }) } });
    // The list names the application twice and holds an integer among the strings. Both names must
    // go, while the entry that is no string stays in place.
    writeXml(prefsFile(KLXKeyloom::CustomMenuDomain),
        { { KLXKeyloom::CustomMenuApplicationsKey,
              PropertyList::array({ PropertyList(Editor), PropertyList(QStringLiteral("com.example.Other")),
                  PropertyList::integer(7), PropertyList(Editor) }) },
            { QStringLiteral("closeViewZoomFactor"), PropertyList::real(1.5) } });

    // A row without title is left out, so nothing is left to store.
    EXPECT_FALSE(KLXKeyloom::saveKeylooms(Rows { row(Editor, QString(), QStringLiteral("@s")) }, &editor));
    // The key stays in the file with an empty dictionary and is not removed. The NO above is for
    // the row without title; the emptied dictionary is written all the same.
    EXPECT_EQ(read(prefsFile(Editor)).value(Key), PropertyList(Dictionary()));
    EXPECT_EQ(customMenuList(),
        PropertyList::array({ PropertyList(QStringLiteral("com.example.Other")), PropertyList::integer(7) }));
    EXPECT_EQ(read(prefsFile(KLXKeyloom::CustomMenuDomain)).value(QStringLiteral("closeViewZoomFactor")),
        PropertyList::real(1.5));
    const auto posts = notifications->posts();
    ASSERT_EQ(posts.size(), 1);
    EXPECT_EQ(posts[0].userInfo, (Dictionary { { Editor, PropertyList(Dictionary()) } }));
}

TEST_F(PreferencesStoreTest, AllApplicationsGoToTheGlobalDomain)
{
    // A container copy seeded as XML, so that the last checks can tell whether a save for all
    // applications touched it.
    ASSERT_TRUE(home.writeFile(containerFile(Editor), PropertyList(Dictionary()).serialize(PropertyList::Format::Xml)));
    KLXAplication allApplications(QString(), QStringLiteral("All Applications"));
    // A record with a null identifier and a null pointer both mean all applications and must give
    // the same result.
    for (const KLXAplication *application :
        { static_cast<const KLXAplication *>(&allApplications), static_cast<const KLXAplication *>(nullptr) }) {
        SCOPED_TRACE(application ? "record" : "null");
        notifications->clear();
        // The title differs between the passes because both save to the same domain: with equal
        // rows the second save would find nothing changed and post nothing.
        const QString title = application ? QStringLiteral("Hide Others") : QStringLiteral("Minimize");
        // Here the row with the Editor's identifier is stored too. Rows are filtered by identifier
        // only when saving for one application.
        const Rows rows { row(QString(), title, QStringLiteral("@~h")),
            row(Editor, QStringLiteral("Quit"), QStringLiteral("@q")) };
        ASSERT_TRUE(KLXKeyloom::saveKeylooms(rows, application));
        const PropertyList expected(Dictionary { { title, PropertyList(QStringLiteral("@~h")) },
            { QStringLiteral("Quit"), PropertyList(QStringLiteral("@q")) } });
        // The domain has two names: its file is .GlobalPreferences.plist, while the custom-menu
        // list and the notification call it NSGlobalDomain.
        EXPECT_EQ(read(QStringLiteral("Library/Preferences/.GlobalPreferences.plist")).value(Key), expected);
        EXPECT_EQ(KLXKeyloom::keyloomsWithApplication(application).size(), 2);
        EXPECT_EQ(customMenuList(), PropertyList::array({ PropertyList(QStringLiteral("NSGlobalDomain")) }));
        ASSERT_EQ(notifications->posts().size(), 1);
        EXPECT_EQ(notifications->posts()[0].userInfo, (Dictionary { { QStringLiteral("NSGlobalDomain"), expected } }));
    }
    EXPECT_TRUE(isXml(containerFile(Editor))) << "no container copies for all applications";
    EXPECT_FALSE(QFileInfo::exists(home.filePath(prefsFile(Editor))));
}

TEST_F(PreferencesStoreTest, ContainerCopiesGetTheDictionaryAndKeepTheirOtherKeys)
{
    writeXml(containerFile(Editor), { { QStringLiteral("Theme"), PropertyList(QStringLiteral("light")) } });
    // Belongs to a different identifier, so it has to be still in XML after the save.
    writeXml(containerFile(QStringLiteral("com.example.Other")),
        Dictionary { { QStringLiteral("x"), PropertyList::integer(1) } });

    ASSERT_TRUE(KLXKeyloom::saveKeylooms(Rows { row(Editor, QStringLiteral("Save"), QStringLiteral("@s")) }, &editor));
    const PropertyList copy = read(containerFile(Editor));
    EXPECT_EQ(copy.value(Key), strings({ { "Save", "@s" } }));
    EXPECT_EQ(copy.value(QStringLiteral("Theme")), PropertyList(QStringLiteral("light")));
    EXPECT_EQ(read(prefsFile(Editor)).value(Key), strings({ { "Save", "@s" } }));
    EXPECT_TRUE(isXml(containerFile(QStringLiteral("com.example.Other"))));
}

// A sandboxed application that has not saved its settings yet has the preferences folder
// in its container but no file there: it gets its copy all the same. A container without
// that folder gets none, and the save does not make one.
TEST_F(PreferencesStoreTest, ContainerCopiesGoToEveryPreferencesFolderButNeverMakeOne)
{
    const QString folder = QStringLiteral("Library/Containers/%1/Data/Library/Preferences").arg(Editor);
    // Makes the container down to Data/Library but without the Preferences folder in it.
    ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral("Library/Containers/%1/Data/Library").arg(Editor))));

    ASSERT_TRUE(KLXKeyloom::saveKeylooms(Rows { row(Editor, QStringLiteral("Save"), QStringLiteral("@s")) }, &editor));
    EXPECT_FALSE(QFileInfo::exists(home.filePath(folder)));
    EXPECT_EQ(read(prefsFile(Editor)).value(Key), strings({ { "Save", "@s" } }));

    // The application runs for the first time and makes its folder, still without a file.
    ASSERT_TRUE(QDir().mkpath(home.filePath(folder)));
    // The equivalent differs from the first save. With the same one the save would stop at
    // "nothing changed" and the new folder would get no copy.
    ASSERT_TRUE(KLXKeyloom::saveKeylooms(
        Rows { row(Editor, QStringLiteral("Save"), QStringLiteral("@$s")) }, &editor));
    EXPECT_EQ(read(containerFile(Editor)).value(Key), strings({ { "Save", "@$s" } }));
    EXPECT_EQ(read(prefsFile(Editor)).value(Key), strings({ { "Save", "@$s" } }));
    // One post for each of the two saves; writing the container copy adds none.
    EXPECT_EQ(notifications->posts().size(), 2);
}

// A write that fails is logged and makes the answer NO; nothing is announced or counted,
// and a file that does not parse is left exactly as it was.
TEST_F(PreferencesStoreTest, FailedWritesAreReportedNotAnnounced)
{
    const struct
    {
        const char *row;
        QString bundleIdentifier;
        QString brokenFile; // replaced by garbage before the save
    } cases[] = {
        { "unparsable domain", Editor, prefsFile(Editor) },
        { "unparsable container copy", Editor, containerFile(Editor) },
        { "unparsable custom-menu list", Editor, prefsFile(KLXKeyloom::CustomMenuDomain) },
        { "refused identifier", QStringLiteral("../../../etc/evil"), QString() },
    };
    // Starts with the signature of a binary property list, so it is recognised by its first bytes
    // and fails only in what follows them.
    const QByteArray garbage("bplist00\x01\x02 not really");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.row);
        // Each case gets a home of its own, so no file of an earlier case is left over. Until the
        // end of the pass, paths must go through caseHome and not through the fixture's home.
        TemporaryHome caseHome;
        notifications->clear();
        // Gives the application a valid container copy, except in the case where the garbage is to
        // take that very place.
        if (c.brokenFile != containerFile(Editor)) {
            ASSERT_TRUE(caseHome.writeFile(
                containerFile(Editor), PropertyList(Dictionary()).serialize(PropertyList::Format::Xml)));
        }
        if (!c.brokenFile.isEmpty()) {
            ASSERT_TRUE(caseHome.writeFile(c.brokenFile, garbage));
        }

        SystemLogCapture log;
        // The identifier becomes part of a file name, so one containing "../" must make the save
        // fail just as an unparsable file does.
        KLXAplication application(c.bundleIdentifier, QStringLiteral("App"));
        EXPECT_FALSE(KLXKeyloom::saveKeylooms(
            Rows { row(c.bundleIdentifier, QStringLiteral("Save"), QStringLiteral("@s")) }, &application));
        EXPECT_TRUE(notifications->posts().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(caseHome.filePath(prefsFile(QStringLiteral("com.korvane.Keylooms")))));
        ASSERT_FALSE(log.lines().isEmpty());
        EXPECT_TRUE(log.lines().constFirst().startsWith(QStringLiteral("Could not")));
        if (!c.brokenFile.isEmpty()) {
            EXPECT_EQ(caseHome.readFile(c.brokenFile), garbage);
        }
    }
}

// A save past the file-size limit, run as the program runs (its main ignores SIGXFSZ):
// 0 when it answered NO and left the preferences file as it was, nothing beside it.
int saveAtTheFileSizeLimit()
{
    TemporaryHome home;
    ScopedOverride<DistributedNotificationCenter> notifications {
        std::make_shared<RecordingDistributedNotificationCenter>()
    };
    const QByteArray before
        = PropertyList(Dictionary { { Key, strings({ { "Save", "@s" } }) } }).serialize(PropertyList::Format::Binary);
    // Each check returns its own code, so the child's exit status tells which one failed: 2 the
    // preparation, 3 a save that answered YES, 4 a changed preferences file, 5 other files in the
    // folder.
    if (!home.writeFile(prefsFile(Editor), before))
        return 2;
    Rows rows;
    // Enough rows to pass the limit of 512 bytes: the titles alone come to 10 × 11 + 90 × 12 =
    // 1190 characters.
    for (int i = 0; i < 100; ++i)
        rows.append(row(Editor, QStringLiteral("Menu item %1").arg(i), QStringLiteral("@%1").arg(i % 10)));

    // Has to come before the save. By default SIGXFSZ ends the process at the first write past the
    // limit; once ignored, that write fails with an error the save can report.
    ignoreFileSizeLimitSignal();
    // Sets the soft and the hard limit. An unprivileged process cannot raise its hard limit again,
    // so nothing in this process could undo it.
    const rlimit limit { 512, 512 };
    ::setrlimit(RLIMIT_FSIZE, &limit);
    KLXAplication application(Editor, QStringLiteral("Editor"));
    if (KLXKeyloom::saveKeylooms(rows, &application))
        return 3;
    if (home.readFile(prefsFile(Editor)) != before)
        return 4;
    // Hidden entries are listed too, so a temporary file with a leading dot would be noticed. A
    // custom-menu list or a counters file would also break the comparison.
    const QStringList left
        = QDir(home.preferencesPath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    return left == QStringList { Editor + QStringLiteral(".plist") } ? 0 : 5;
}

// In a child of its own, as the limit and the signal are the whole process's.
TEST(PreferencesStoreDeathTest, ASaveAtTheFileSizeLimitFailsAndKeepsThePreferencesFile)
{
    // The threadsafe style starts the test program afresh for the child instead of only forking,
    // so the child does not inherit a half-copied state of other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The function has returned before _Exit runs, so its temporary home is already cleaned up.
    // _Exit then skips the static destructors and exit handlers.
    EXPECT_EXIT(std::_Exit(saveAtTheFileSizeLimit()), ::testing::ExitedWithCode(0), "");
}

TEST_F(PreferencesStoreTest, RegisteringDomainsAddsOnlyMissingNames)
{
    const QString list = prefsFile(KLXKeyloom::CustomMenuDomain);
    writeXml(list, { { KLXKeyloom::CustomMenuApplicationsKey, PropertyList::array({ PropertyList(Editor) }) } });

    KLXKeyloom::registerCustomMenuApplicationDomains({ Editor });
    EXPECT_TRUE(isXml(list)) << "nothing new: not written";

    // New names are appended in the order given, not sorted: B and then A. The Editor is already
    // listed, and the second B finds the first one.
    KLXKeyloom::registerCustomMenuApplicationDomains(
        { QStringLiteral("com.example.B"), Editor, QStringLiteral("com.example.A"), QStringLiteral("com.example.B") });
    EXPECT_EQ(customMenuList(),
        PropertyList::array({ PropertyList(Editor), PropertyList(QStringLiteral("com.example.B")),
            PropertyList(QStringLiteral("com.example.A")) }));

    // A stored list of the wrong type counts as empty and is replaced.
    writeXml(list, { { KLXKeyloom::CustomMenuApplicationsKey, PropertyList(QStringLiteral("junk")) } });
    KLXKeyloom::registerCustomMenuApplicationDomains({ QStringLiteral("NSGlobalDomain") });
    EXPECT_EQ(customMenuList(), PropertyList::array({ PropertyList(QStringLiteral("NSGlobalDomain")) }));
    // Registering domains changes only the list; no shortcut changes, so nothing is announced.
    EXPECT_TRUE(notifications->posts().isEmpty());
}

TEST_F(PreferencesStoreTest, AStoreWorksThroughTheServicesItIsGiven)
{
    PreferencesService preferences;
    RecordingDistributedNotificationCenter center;
    UserDefaults counters(QStringLiteral("com.example.Counters"), preferences);
    // Declared after the three services it is built from, so it is destroyed before them. The
    // counters in turn come after the preferences service they use.
    KLXPreferencesStore store(preferences, center, counters);

    ASSERT_TRUE(store.saveKeylooms({ row(Editor, QStringLiteral("Save"), QStringLiteral("@s")) }, &editor));
    EXPECT_EQ(store.userKeyEquivalentsForApplication(&editor), strings({ { "Save", "@s" } }));
    ASSERT_EQ(store.keyloomsWithApplication(&editor).size(), 1);

    ASSERT_EQ(center.posts().size(), 1);
    EXPECT_TRUE(notifications->posts().isEmpty()) << "the shared centre was not asked";
    QCoreApplication::processEvents();
    // The counter keeps its usual key; only the domain it is stored in comes from the defaults
    // handed to the store.
    EXPECT_EQ(read(prefsFile(QStringLiteral("com.example.Counters"))).value(KLXKeyloom::UsageOperationsKey),
        PropertyList::integer(1));
    EXPECT_TRUE(usage(KLXKeyloom::UsageOperationsKey).isNull()) << "the standard defaults were not asked";
}

} // namespace
