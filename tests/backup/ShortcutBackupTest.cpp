/*
 * Checks the shortcut backup from recognising a file, through export and import, to the summary
 * shown at the end. The fixture gives each test a temporary home; store plants preference files
 * there and stored reads them back, so the saved file is judged and not the objects in memory. An
 * import has two steps: selection turns the backup's domains into rows, then importShortcuts
 * applies the checked rows and asks its callbacks about conflicts and removals, which they answer
 * with numbers. The resolver gives both steps the same record for an application.
 */
#include "backup/KLXShortcutBackup.h"
#include "backup/KLXShortcutDocument.h"
#include "backup/KLXShortcutRequest.h"

#include "store/KLXAplication.h"
#include "store/KLXKeyloom.h"

#include "platform/runtime/SharedService.h"
#include "support/FuzzCorpus.h"
#include "support/TemporaryHome.h"
#include "support/keyboard/PinnedKeyboardLayout.h"
#include "support/notify/RecordingDistributedNotificationCenter.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <QDir>
#include <QFile>
#include <QSet>

#include <cmath>
#include <limits>
#include <sys/stat.h>

namespace {

using Dictionary = PropertyList::Dictionary;
using Items = QList<std::shared_ptr<KLXShortcutImportItem>>;
namespace Backup = KLXShortcutBackup;

// Stands before each part of a menu path, the first included, as in the File, Export, PDF… title
// of the export test.
const QString Esc = KLXMenuPathSeparator;
const QString Editor = QStringLiteral("com.example.Editor");
const QString Mail = QStringLiteral("com.example.Mail");
// Not in the fixture's installed set, so this domain plays the application that is missing.
const QString Gone = QStringLiteral("com.example.Gone");

// An empty value is kept as an empty string. That differs from leaving the entry out: the conflict
// test relies on a stored empty "Italic" counting as different from "@i".
PropertyList strings(std::initializer_list<std::pair<QString, QString>> entries)
{
    Dictionary dictionary;
    for (const auto &[key, value] : entries)
        dictionary.insert(key, PropertyList(value));
    return PropertyList(dictionary);
}

// Gives a path relative to the home. The global domain has a hidden file of its own name; others
// use the domain, so com.example.Mail becomes Library/Preferences/com.example.Mail.plist.
QString prefsFile(const QString &domain)
{
    return domain == QLatin1String("NSGlobalDomain") ? QStringLiteral("Library/Preferences/.GlobalPreferences.plist")
                                                      : QStringLiteral("Library/Preferences/%1.plist").arg(domain);
}

class ShortcutBackupTest : public ::testing::Test
{
protected:
    // The session is reset through a static call, so it does not belong to a fixture object and
    // would otherwise carry over from one test to the next.
    void SetUp() override { KLXKeyloom::resetUsageSessionForTesting(); }

    // Writes a new file holding nothing but the key equivalents, so a second call for the same
    // domain replaces the first. A failed ASSERT returns from this helper only; the test records
    // the failure and runs on.
    void store(const QString &domain, const PropertyList &equivalents)
    {
        Dictionary file;
        file.insert(KLXKeyloom::UserKeyEquivalentsKey, equivalents);
        ASSERT_TRUE(home.writeFile(prefsFile(domain), PropertyList(file).serialize(PropertyList::Format::Binary)));
    }
    // Gives a null list when the file or the key is absent, which is how a test shows that nothing
    // was written for a domain.
    PropertyList stored(const QString &domain)
    {
        return PropertyList::parse(home.readFile(prefsFile(domain))).value(KLXKeyloom::UserKeyEquivalentsKey);
    }

    // Keeps one record per domain regardless of letter case, made on first request. The record
    // keeps the spelling it was first asked for, and takes the part after the last dot as its
    // name: com.example.Editor is called "Editor".
    std::shared_ptr<KLXAplication> record(const QString &domain)
    {
        if (domain == QLatin1String("NSGlobalDomain"))
            return allApplications;
        auto found = records.constFind(domain.toCaseFolded());
        if (found != records.cend())
            return *found;
        auto made = std::make_shared<KLXAplication>(domain, domain.section(QLatin1Char('.'), -1));
        records.insert(domain.toCaseFolded(), made);
        return made;
    }
    // Returns null for a domain that is not installed, unless the caller asks for unavailable ones
    // too; the global domain always resolves. The lambda captures the fixture, so it must not be
    // used after the test has ended.
    Backup::Resolver resolver()
    {
        return [this](const QString &domain, const QString &name, bool includeUnavailable) {
            if (domain != QLatin1String("NSGlobalDomain") && !installed.contains(domain.toCaseFolded())
                && !includeUnavailable)
                return std::shared_ptr<KLXAplication>();
            auto application = record(domain);
            // A name from the backup only fills a gap. Records made here from the example domains
            // already have one, so the backup's name does not replace it.
            if (!name.isEmpty() && application->localizedName().isEmpty())
                application->setLocalizedName(name);
            return application;
        };
    }
    Backup::SelectionList selection(const Dictionary &shortcuts, const PropertyList &names = {})
    {
        return Backup::selectionItems(shortcuts, names, resolver(),
            [this](const QString &domain) { return installed.contains(domain.toCaseFolded()); },
            QStringLiteral("All Applications"), QIcon());
    }

    // Declared first, so the temporary home exists before the other members are made and is the
    // last of them to go.
    TemporaryHome home;
    PinnedKeyboardLayout layout { QStringLiteral("us") };
    std::shared_ptr<RecordingDistributedNotificationCenter> notifications
        = std::make_shared<RecordingDistributedNotificationCenter>();
    // Initialised from the pointer above it, so the two declarations must keep this order.
    ScopedOverride<DistributedNotificationCenter> notificationsInstalled { notifications };
    // Has an empty bundle identifier, so record and the resolver recognise the global domain by
    // its name and never look it up in records.
    std::shared_ptr<KLXAplication> allApplications = std::make_shared<KLXAplication>(QString(), QStringLiteral("All Applications"));
    QHash<QString, std::shared_ptr<KLXAplication>> records;
    // Holds case-folded domains; the lookups fold their argument too, or a domain in another
    // spelling would count as missing.
    QSet<QString> installed { Editor.toCaseFolded(), Mail.toCaseFolded() };
};

// A whole version of 1, integer or real, is accepted; from 2 upwards the file counts as newer,
// fractions included. What lies between, such as 1.5, and what is not a number is not compatible.
// The largest 64-bit integer guards against a conversion that would wrap or lose its size.
TEST_F(ShortcutBackupTest, VersionAndKindDecideWhetherAFileIsABackup)
{
    struct Case
    {
        const char *name;
        PropertyList version;
        Backup::Check expected;
    };
    const Case cases[] = {
        { "integer 1", PropertyList::integer(1), Backup::Check::Backup },
        { "real 1.0", PropertyList::real(1.0), Backup::Check::Backup },
        { "integer 2", PropertyList::integer(2), Backup::Check::NewerVersion },
        { "real 2.5", PropertyList::real(2.5), Backup::Check::NewerVersion },
        { "huge", PropertyList::integer(std::numeric_limits<qint64>::max()), Backup::Check::NewerVersion },
        { "real 1.5", PropertyList::real(1.5), Backup::Check::NotCompatible },
        { "integer -1", PropertyList::integer(-1), Backup::Check::NotCompatible },
        { "integer 0", PropertyList::integer(0), Backup::Check::NotCompatible },
        { "NaN", PropertyList::real(std::nan("")), Backup::Check::NotCompatible },
        { "boolean true", PropertyList::boolean(true), Backup::Check::NotCompatible },
        { "string 1", PropertyList(QStringLiteral("1")), Backup::Check::NotCompatible },
        { "absent", PropertyList(), Backup::Check::NotCompatible },
    };
    for (const Case &c : cases) {
        PropertyList document(Dictionary {});
        document.insert(Backup::KindKey, PropertyList(Backup::Kind));
        document.insert(Backup::ShortcutsKey, PropertyList(Dictionary {}));
        // A null version means that the key is left out altogether, which is the "absent" case.
        if (!c.version.isNull())
            document.insert(Backup::VersionKey, c.version);
        EXPECT_EQ(Backup::check(document), c.expected) << c.name;
    }

    PropertyList good(Dictionary {});
    good.insert(Backup::KindKey, PropertyList(Backup::Kind));
    good.insert(Backup::VersionKey, PropertyList::integer(1));
    good.insert(Backup::ShortcutsKey, PropertyList(Dictionary {}));
    PropertyList wrongKind = good;
    wrongKind.insert(Backup::KindKey, PropertyList(QStringLiteral("request")));
    PropertyList shortcutsArray = good;
    shortcutsArray.insert(Backup::ShortcutsKey, PropertyList(PropertyList::Array {}));
    PropertyList kindNumber = good;
    kindNumber.insert(Backup::KindKey, PropertyList::integer(1));
    // Each of the first three documents spoils a single key of the good one, and the last is no
    // dictionary at all, so each rule is shown to be enough for a refusal by itself.
    for (const PropertyList &bad : { wrongKind, shortcutsArray, kindNumber, PropertyList(PropertyList::Array {}) }) {
        EXPECT_EQ(Backup::check(bad), Backup::Check::NotCompatible);
        EXPECT_FALSE(Backup::looksLikeBackup(bad));
    }
    EXPECT_TRUE(Backup::looksLikeBackup(good));
    PropertyList booleanVersion = good;
    // A boolean true could pass for 1 in a loose conversion, so the type has to be tested as well
    // as the value.
    booleanVersion.insert(Backup::VersionKey, PropertyList::boolean(true));
    EXPECT_FALSE(Backup::looksLikeBackup(booleanVersion));
}

// Makes the round trip with the values most easily lost: a menu path title, a non-ASCII character
// and an empty shortcut. The stored dictionaries are compared whole, so an extra entry would fail
// the test as surely as a lost one.
TEST_F(ShortcutBackupTest, ExportThenImportRestoresEveryValueExactly)
{
    const PropertyList editorKeys = strings({ { Esc + QStringLiteral("File") + Esc + QStringLiteral("Export") + Esc
                                                      + QStringLiteral("PDF…"),
                                                  QStringLiteral("@~p") },
        { QStringLiteral("Bold"), QStringLiteral("@b") }, { QStringLiteral("Zoom"), QString() } });
    const PropertyList globalKeys = strings({ { QStringLiteral("Minimize"), QStringLiteral("@m") } });
    store(Editor, editorKeys);
    store(QStringLiteral("NSGlobalDomain"), globalKeys);

    Dictionary names;
    // Mail is passed in as well but has no preference file, so it gets no entry in the export.
    const Dictionary entries = Backup::entriesForApplications({ allApplications, record(Editor), record(Mail) }, &names);
    EXPECT_EQ(entries.keys(), QStringList({ QStringLiteral("NSGlobalDomain"), Editor }));
    EXPECT_EQ(names.value(QStringLiteral("NSGlobalDomain")).asString(), QStringLiteral("All Applications"));

    // The date is given with 900 ms, which the text form drops: 08:30:05.900 is written as
    // 08:30:05Z, cut and not rounded up.
    Dictionary root = Backup::rootDictionary(QDateTime(QDate(2026, 12, 19), QTime(8, 30, 5, 900), Qt::UTC));
    EXPECT_EQ(root.value(QStringLiteral("dateCreated")).asString(), QStringLiteral("2026-12-19T08:30:05Z"));
    EXPECT_EQ(root.value(QStringLiteral("creator")).asString(), QStringLiteral("com.korvane.Keylooms"));
    root.insert(Backup::ApplicationNamesKey, PropertyList(names));
    root.insert(Backup::ShortcutsKey, PropertyList(entries));
    const QString path = home.filePath(QStringLiteral("Keylooms Backup.keylooms"));
    ASSERT_TRUE(Backup::write(root, path));

    // A fresh account: nothing stored.
    QFile::remove(home.filePath(prefsFile(Editor)));
    // With both files gone, each value has to be added again. Had they stayed, the equal entries
    // would have been passed over and the count of 4, three for Editor and one global, would not
    // be reached.
    QFile::remove(home.filePath(prefsFile(QStringLiteral("NSGlobalDomain"))));

    Error error;
    const PropertyList document = Backup::read(path, &error);
    ASSERT_EQ(Backup::check(document), Backup::Check::Backup) << error.description.toStdString();
    // The pointer may be dereferenced because the check just above accepts only a document whose
    // shortcuts are a dictionary, and ASSERT ends the test otherwise.
    const Dictionary shortcuts = *document.value(Backup::ShortcutsKey).asDictionary();
    const Backup::SelectionList list = selection(shortcuts, document.value(Backup::ApplicationNamesKey));
    int conflicts = 0;
    // The conflict callback counts its calls and answers 1000; with nothing stored there is
    // nothing to differ from, so the count must stay 0.
    const Backup::ImportResult result = Backup::importShortcuts(shortcuts, list.items, resolver(),
        { [&](auto &&...) { return ++conflicts, 1000; }, [](auto &&) { return 1000; }, {} });
    EXPECT_EQ(conflicts, 0);
    EXPECT_EQ(result.applications, 2u);
    EXPECT_EQ(result.added, 4u);
    EXPECT_EQ(stored(Editor), editorKeys);
    EXPECT_EQ(stored(QStringLiteral("NSGlobalDomain")), globalKeys);
}

// The global row comes first, then the installed applications by name, then the missing ones
// unchecked, with a separator between the groups. The domains "../evil" and ".hidden" get no row:
// one could lead out of the preferences folder, the other begins with a dot.
TEST_F(ShortcutBackupTest, SelectionListGroupsInstalledAndMissingApplications)
{
    Dictionary shortcuts;
    for (const QString &domain : { Gone, Mail, Editor, QStringLiteral("NSGlobalDomain"), QStringLiteral("../evil"),
             QStringLiteral(".hidden") })
        shortcuts.insert(domain, strings({ { QStringLiteral("A"), QStringLiteral("@a") } }));
    // Offers the name "Departed" for the missing application, yet its row reads "Gone", because
    // the record already has a name.
    const Backup::SelectionList list = selection(shortcuts, strings({ { Gone, QStringLiteral("Departed") } }));
    QStringList rows;
    for (const auto &item : list.items)
        rows.append(item->separator ? QStringLiteral("—") : item->localizedName + (item->checked ? "+" : "-"));
    EXPECT_EQ(rows, QStringList({ "All Applications+", "—", "Editor+", "Mail+", "—", "Gone-" }));
    EXPECT_TRUE(list.hasUnavailable);

    // Only missing applications: the list starts with a separator.
    const Backup::SelectionList onlyMissing
        = selection(Dictionary { { Gone, strings({ { QStringLiteral("A"), QStringLiteral("@a") } }) } });
    ASSERT_EQ(onlyMissing.items.size(), 2);
    EXPECT_TRUE(onlyMissing.items.first()->separator);
}

// Only an entry stored with another value is a conflict: "Same" is equal and "New" is not stored,
// so neither is asked about. An answer for all holds beyond the current application, as Mail's
// "Send" shows.
TEST_F(ShortcutBackupTest, ConflictsAreAskedOnlyForDifferingEntriesAndAllAnswersSpanApplications)
{
    store(Editor, strings({ { QStringLiteral("Bold"), QStringLiteral("@b") }, { QStringLiteral("Italic"), QString() },
                              { QStringLiteral("Same"), QStringLiteral("@s") } }));
    store(Mail, strings({ { QStringLiteral("Send"), QStringLiteral("@d") } }));
    const Dictionary shortcuts {
        { Editor,
            strings({ { QStringLiteral("Bold"), QStringLiteral("@~b") }, { QStringLiteral("Italic"), QStringLiteral("@i") },
                { QStringLiteral("Same"), QStringLiteral("@s") }, { QStringLiteral("New"), QStringLiteral("@n") } }) },
        { Mail, strings({ { QStringLiteral("Send"), QStringLiteral("@~d") } }) },
    };
    const Backup::SelectionList list = selection(shortcuts);
    QStringList asked;
    const Backup::ImportResult result = Backup::importShortcuts(shortcuts, list.items, resolver(),
        { [&](const KLXAplication &app, const QString &title, const QString &existing, const QString &imported) {
             asked.append(app.bundleIdentifier() + ":" + title + ":" + existing + ">" + imported);
             return 1003; // Skip All
         },
            [](auto &&) { return 1000; }, {} });
    // Just one question is asked although three entries differ: the answer 1003 to "Bold" also
    // settles "Italic" and "Send".
    EXPECT_EQ(asked, QStringList({ Editor + ":Bold:@b>@~b" }));
    EXPECT_EQ(result.skipped, 3u); // Bold, Italic (empty differs from "@i"), Send
    EXPECT_EQ(result.added, 1u);
    EXPECT_EQ(result.updated, 0u);
    EXPECT_EQ(stored(Editor).value(QStringLiteral("Italic")).asString(), QString());
    EXPECT_EQ(stored(Mail).value(QStringLiteral("Send")).asString(), QStringLiteral("@d"));

    asked.clear();
    const Backup::ImportResult overwrite = Backup::importShortcuts(shortcuts, selection(shortcuts).items, resolver(),
        { [&](const KLXAplication &, const QString &title, auto &&...) { return asked.append(title), 1001; },
            [](auto &&) { return 1000; }, {} });
    EXPECT_EQ(asked, QStringList({ QStringLiteral("Bold") }));
    // The answer 1001 overwrites all three differing entries after a single question. "New" was
    // saved by the first import, so it is now equal and is not counted.
    EXPECT_EQ(overwrite.updated, 3u);
    EXPECT_EQ(stored(Mail).value(QStringLiteral("Send")).asString(), QStringLiteral("@~d"));
}

// Files may be written only after all questions are answered. Both runs accept a change to Editor
// and then break off, so saving one application at a time would leave Editor changed and Mail not.
TEST_F(ShortcutBackupTest, StopAndCancelImportLeaveEveryFileAsItWas)
{
    store(Editor, strings({ { QStringLiteral("Bold"), QStringLiteral("@b") }, { QStringLiteral("Old"), QStringLiteral("@o") } }));
    store(Mail, strings({ { QStringLiteral("Send"), QStringLiteral("@d") } }));
    const QByteArray editorBefore = home.readFile(prefsFile(Editor));
    const QByteArray mailBefore = home.readFile(prefsFile(Mail));
    const Dictionary shortcuts {
        { Editor, strings({ { QStringLiteral("Bold"), QStringLiteral("@~b") }, { QStringLiteral("New"), QStringLiteral("@n") } }) },
        { Mail, strings({ { QStringLiteral("Send"), QStringLiteral("@~d") } }) },
    };

    int questions = 0;
    // Accepts the first conflict, "Bold", and answers 1004 to the second, "Send", which ends the
    // import with the earlier answer thrown away.
    Backup::ImportResult stopped = Backup::importShortcuts(shortcuts, selection(shortcuts).items, resolver(),
        { [&](auto &&...) { return ++questions == 1 ? 1000 : 1004; }, [](auto &&) { return 1000; }, {} });
    EXPECT_TRUE(stopped.cancelled);
    EXPECT_EQ(questions, 2);

    int exports = 0;
    QList<bool> checkedSeen;
    Backup::ImportResult cancelled = Backup::importShortcuts(shortcuts, selection(shortcuts).items, resolver(),
        { [](auto &&...) { return 1000; },
            [&](const Items &candidates) {
                // "Old" is stored but absent from the backup, which makes it the one candidate for
                // removal; its row names the application as well as the title.
                EXPECT_EQ(candidates.size(), 1);
                EXPECT_EQ(candidates.first()->localizedName, QStringLiteral("Editor — Old"));
                checkedSeen.append(candidates.first()->checked);
                candidates.first()->checked = true;
                // On the first call exports is still 0, so the answer is 1001: the export callback
                // runs and the question is put again. On the second call it is 1, and 1002 cancels
                // the import.
                return exports == 0 ? 1001 : 1002;
            },
            [&]() { ++exports; } });
    EXPECT_TRUE(cancelled.cancelled);
    EXPECT_EQ(exports, 1);
    EXPECT_EQ(checkedSeen, QList<bool>({ false, true })); // the dialog came back with its boxes as left
    EXPECT_EQ(home.readFile(prefsFile(Editor)), editorBefore);
    EXPECT_EQ(home.readFile(prefsFile(Mail)), mailBefore);
    // Nothing was saved, so no change may be announced to other processes either.
    EXPECT_TRUE(notifications->posts().isEmpty());
}

// "Keep" is in the backup and is therefore no candidate. "Drop" and "Stay" are offered, and the
// callback checks only the first, so one entry goes and the other survives the import.
TEST_F(ShortcutBackupTest, RemovalTakesOnlyTheCheckedCandidates)
{
    store(Editor, strings({ { QStringLiteral("Keep"), QStringLiteral("@k") }, { QStringLiteral("Drop"), QStringLiteral("@d") },
                              { QStringLiteral("Stay"), QStringLiteral("@s") } }));
    const Dictionary shortcuts { { Editor, strings({ { QStringLiteral("Keep"), QStringLiteral("@k") } }) } };
    const Backup::ImportResult result = Backup::importShortcuts(shortcuts, selection(shortcuts).items, resolver(),
        { {},
            [](const Items &candidates) {
                for (const auto &candidate : candidates)
                    candidate->checked = candidate->localizedName.endsWith(QStringLiteral("Drop"));
                return 1000;
            },
            {} });
    EXPECT_EQ(result.removed, 1u);
    EXPECT_EQ(stored(Editor), strings({ { QStringLiteral("Keep"), QStringLiteral("@k") }, { QStringLiteral("Stay"), QStringLiteral("@s") } }));
}

// The counts follow what the import accepted, not what reached the file. "Good", "Nonsense",
// "Blank" and the empty title make 4 added, the title of 5000 characters is the 1 skipped, and the
// number is not counted at all.
TEST_F(ShortcutBackupTest, WrongTypesAndUnusableEntriesAreSkippedAndNotInstalledItemsCounted)
{
    Dictionary editorEntries;
    editorEntries.insert(QStringLiteral("Good"), PropertyList(QStringLiteral("@g")));
    editorEntries.insert(QStringLiteral("Number"), PropertyList::integer(3)); // ignored
    editorEntries.insert(QString(), PropertyList(QStringLiteral("@e"))); // empty title: a row the store refuses
    editorEntries.insert(QString(5000, QLatin1Char('x')), PropertyList(QStringLiteral("@x"))); // too long
    editorEntries.insert(QStringLiteral("Nonsense"), PropertyList(QStringLiteral("@\u00e9\u00e9\u00e9"))); // taken as written
    editorEntries.insert(QStringLiteral("Blank"), PropertyList(QString()));
    const Dictionary shortcuts {
        { Editor, PropertyList(editorEntries) },
        { Mail, PropertyList(QStringLiteral("not a dictionary")) },
        { Gone, strings({ { QStringLiteral("A"), QStringLiteral("@a") } }) },
    };
    Backup::SelectionList list = selection(shortcuts);
    for (const auto &item : list.items)
        item->checked = true; // a greyed row counts as unavailable whatever its box says
    // The callbacks can all be left empty, because nothing is stored that could conflict or be
    // removed.
    const Backup::ImportResult result = Backup::importShortcuts(shortcuts, list.items, resolver(), {});
    EXPECT_EQ(result.added, 4u);
    EXPECT_EQ(result.skipped, 1u);
    EXPECT_EQ(result.unavailable, 1u);
    EXPECT_EQ(result.applications, 1u);
    // The store refuses the empty title, so Editor is listed as failed although its other entries
    // were saved: the file below holds three of the four.
    EXPECT_EQ(result.failedApplications, QStringList { QStringLiteral("Editor") });
    EXPECT_EQ(stored(Editor),
        strings({ { QStringLiteral("Blank"), QString() }, { QStringLiteral("Good"), QStringLiteral("@g") },
            { QStringLiteral("Nonsense"), QStringLiteral("@\u00e9\u00e9\u00e9") } }));
    // Mail's value is a string and not a dictionary, so there is nothing to import and no file is
    // made for it.
    EXPECT_TRUE(stored(Mail).isNull());
}

// Both spellings resolve to the same record, so "A" and "B" must end up in one file and count as
// one application. Writing them apart would let the second save drop the first.
TEST_F(ShortcutBackupTest, DomainsDifferingOnlyInCaseMergeIntoOneApplication)
{
    const Dictionary shortcuts {
        { Editor, strings({ { QStringLiteral("A"), QStringLiteral("@a") } }) },
        { Editor.toUpper(), strings({ { QStringLiteral("B"), QStringLiteral("@b") } }) },
    };
    const Backup::ImportResult result = Backup::importShortcuts(shortcuts, selection(shortcuts).items, resolver(), {});
    EXPECT_EQ(result.applications, 1u);
    EXPECT_EQ(result.added, 2u);
    // The record keeps the spelling it was first asked for, so the file is looked up by the
    // record's own identifier instead of assuming one of the two.
    const KLXAplication *application = record(Editor).get();
    EXPECT_EQ(stored(application->bundleIdentifier()).count(), 2);
}

TEST_F(ShortcutBackupTest, AFailedSaveNamesTheApplicationAndStillCountsIt)
{
    // "A" is not in the backup and so becomes a candidate for removal. The callback leaves its box
    // unchecked and answers 1000, which keeps it.
    store(Editor, strings({ { QStringLiteral("A"), QStringLiteral("@a") } }));
    // An unreadable domain file is never replaced, so the save fails.
    ASSERT_TRUE(home.writeFile(prefsFile(Mail), "not a property list"));
    const Dictionary shortcuts {
        { Editor, strings({ { QStringLiteral("B"), QStringLiteral("@b") } }) },
        { Mail, strings({ { QStringLiteral("Send"), QStringLiteral("@d") } }) },
    };
    const Backup::ImportResult result = Backup::importShortcuts(shortcuts, selection(shortcuts).items, resolver(),
        { {}, [](auto &&) { return 1000; }, {} });
    // Both applications and both entries are counted even though Mail's save failed; the failure
    // is reported only through the list of names.
    EXPECT_EQ(result.applications, 2u);
    EXPECT_EQ(result.added, 2u);
    EXPECT_EQ(result.failedApplications, QStringList({ QStringLiteral("Mail") }));
    EXPECT_EQ(Backup::summaryText(result.applications, result.added, result.updated, result.skipped, result.removed,
                  result.unavailable, result.failedApplications),
        QStringLiteral("Shortcuts for 2 applications imported: 2 added, 0 updated, 0 skipped, 0 removed.\n\n"
                       "Some shortcuts could not be saved for: Mail."));
}

TEST_F(ShortcutBackupTest, SummaryTexts)
{
    // With no application imported the short sentence is used, and the two skipped entries are not
    // mentioned.
    EXPECT_EQ(Backup::summaryText(0, 0, 0, 2, 0, 0, {}), QStringLiteral("No shortcuts were imported."));
    // The figures differ where they stand side by side, so swapped arguments would show. The notes
    // on missing and on failed applications are separate paragraphs, each added only when there is
    // something to say.
    EXPECT_EQ(Backup::summaryText(3, 1, 2, 3, 4, 2, { QStringLiteral("A"), QStringLiteral("B") }),
        QStringLiteral("Shortcuts for 3 applications imported: 1 added, 2 updated, 3 skipped, 4 removed.\n\n"
                       "Shortcuts for 2 applications were not imported because those applications are not installed "
                       "on this Mac.\n\nSome shortcuts could not be saved for: A, B."));
    // A name holding a placeholder is not filled again.
    EXPECT_EQ(Backup::summaryText(0, 0, 0, 0, 0, 0, { QStringLiteral("%@ %lu") }),
        QStringLiteral("No shortcuts were imported.\n\nSome shortcuts could not be saved for: %@ %lu."));
}

TEST_F(ShortcutBackupTest, UnusableFilesAreRefusedBeforeParsing)
{
    const QString folder = home.filePath(QStringLiteral("folder.keylooms"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString fifo = home.filePath(QStringLiteral("fifo.keylooms"));
    // Opening a pipe for reading blocks until somebody writes to it. The test would hang here if
    // the kind of file were not looked at before the open.
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    const QString target = home.filePath(QStringLiteral("real.keylooms"));
    ASSERT_TRUE(home.writeFile(QStringLiteral("real.keylooms"), PropertyList(Backup::rootDictionary({})).serialize(PropertyList::Format::Xml)));
    const QString link = home.filePath(QStringLiteral("link.keylooms"));
    ASSERT_TRUE(QFile::link(target, link));
    const QString huge = home.filePath(QStringLiteral("huge.keylooms"));
    {
        QFile file(huge);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Sets the size without writing data, one byte over the limit, so the smallest size to be
        // refused is the one tested.
        ASSERT_TRUE(file.resize(KLXShortcutDocument::MaximumBackupSize + 1));
    }
    // The length is given because the data begins with a zero byte; taken as a C string it would
    // be empty.
    ASSERT_TRUE(home.writeFile(QStringLiteral("garbage.keylooms"), QByteArray("\x00\x01garbage", 9)));

    for (const QString &path : { folder, fifo, huge, home.filePath(QStringLiteral("garbage.keylooms")),
             home.filePath(QStringLiteral("missing.keylooms")) }) {
        // Made anew for each path, so a message left by the previous file cannot satisfy the
        // check.
        Error error;
        EXPECT_TRUE(Backup::read(path, &error).isNull()) << path.toStdString();
        EXPECT_FALSE(error.description.isEmpty()) << path.toStdString();
    }
    // No shortcuts were put into this file and it is still returned: read only loads a property
    // list, and whether that is a backup is decided by check.
    EXPECT_FALSE(Backup::read(target).isNull());
    // A link is followed, as for any file the user opens.
    EXPECT_FALSE(Backup::read(link).isNull());
}

TEST_F(ShortcutBackupTest, AnExportIntoAnUnwritableFolderFailsAndLeavesNothing)
{
    // Root is not bound by permission bits, so the write would succeed and the test would fail for
    // no reason of the code's.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    const QString folder = home.filePath(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // Mode 0500 lets the folder be listed but not written to. The checks that follow use EXPECT,
    // which does not leave the test, so the chmod that restores the mode is reached even after a
    // failure.
    ASSERT_EQ(::chmod(folder.toLocal8Bit().constData(), 0500), 0);
    Error error;
    EXPECT_FALSE(Backup::write(Backup::rootDictionary({}), folder + QStringLiteral("/b.keylooms"), &error));
    EXPECT_FALSE(error.description.isEmpty());
    // Hidden entries are listed too, so a temporary file left behind by the write would be
    // noticed.
    EXPECT_TRUE(QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).isEmpty());
    ::chmod(folder.toLocal8Bit().constData(), 0700);
}

} // namespace

// The document fuzzer's seeds: a backup and requests, each read as what its name says.
TEST(ShortcutDocumentFuzzSeeds, ReadAsBackupsOrRequests)
{
    for (const auto &[name, bytes] : kltest::runFuzzCorpus(QStringLiteral("documents"))) {
        // The seed's name says what it must be, and both checks run on each seed: a request must
        // not pass as a backup, nor a backup as a request.
        const bool request = name.startsWith(QStringLiteral("request"));
        EXPECT_EQ(KLXShortcutBackup::check(PropertyList::parse(bytes)) == KLXShortcutBackup::Check::Backup, !request)
            << name.toStdString();
        // Bytes that are not JSON give a null document whose object is empty, so backup seeds can
        // go through the same call without a special case.
        EXPECT_EQ(KLXShortcutRequest::isRequest(QJsonDocument::fromJson(bytes).object().toVariantMap()), request)
            << name.toStdString();
    }
}
