/*
 * Checks typed reads, registered fallbacks, change notices and delayed writing of preferences
 * against a property list file in a temporary home. The tests seed that file directly, act through
 * a defaults object, and then look at the result through its getters, through the shared service
 * or in the file itself. Changes stay in memory until the event loop turns, synchronize() is
 * called or the defaults object ends, so a test that inspects the file must first cause one of
 * these. The last test uses the process-wide instance and a home of its own instead of the
 * fixture.
 */
#include "platform/prefs/UserDefaults.h"
#include "platform/prefs/PreferencesService.h"

#include "support/TemporaryHome.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Relative to the temporary home. The tests use this path directly while the defaults object goes
// through UserDefaults::ProgramDomain, so both must mean the same domain or seeded values would
// not be found.
const QString File = QStringLiteral("Library/Preferences/com.korvane.Keylooms.plist");

class UserDefaultsTest : public ::testing::Test
{
protected:
    // Replaces the whole file, so keys missing from values are gone afterwards. It goes around
    // defaults and service, much as another program would. A failed ASSERT_TRUE leaves only this
    // helper; the calling test carries on.
    void store(const PropertyList::Dictionary &values)
    {
        ASSERT_TRUE(home.writeFile(File, PropertyList(values).serialize(PropertyList::Format::Binary)));
    }

    // The order of these members matters: they are destroyed from the bottom up, and a defaults
    // object writes its pending changes when it ends, so the service and the home must outlive it.
    TemporaryHome home;
    PreferencesService service;
    UserDefaults defaults { UserDefaults::ProgramDomain, service };
};

// Each getter answers only for values of its own type; every other stored type counts as
// absent.
TEST_F(UserDefaultsTest, GettersAnswerOnlyForTheirOwnType)
{
    // Whole seconds in UTC, so the comparison at the end of the test depends neither on fractions
    // nor on the local time zone.
    const QDateTime date(QDate(2024, 2, 29), QTime(12, 0), Qt::UTC);
    store({ { QStringLiteral("string"), PropertyList(QStringLiteral("text")) },
        { QStringLiteral("integer"), PropertyList::integer(-42) }, { QStringLiteral("real"), PropertyList::real(2.5) },
        { QStringLiteral("bool"), PropertyList::boolean(true) }, { QStringLiteral("date"), PropertyList::date(date) },
        { QStringLiteral("data"), PropertyList::data(QByteArray("\x00\x01", 2)) },
        { QStringLiteral("array"), PropertyList::array({ PropertyList::integer(1) }) },
        { QStringLiteral("dictionary"),
            PropertyList::dictionary({ { QStringLiteral("k"), PropertyList::integer(1) } }) } });
    // The eight stored keys come first and "absent" last: the "object" row below takes keys.mid(0,
    // 8) to mean everything that is stored.
    const QStringList keys { "string", "integer", "real", "bool", "date", "data", "array", "dictionary", "absent" };

    const struct
    {
        const char *getter;
        // Getters that return an optional are judged by has_value(). The numeric and boolean ones
        // return a bare value in which 0 or false also stands for no answer, so the stored numbers
        // must be non-zero and the stored bool true.
        std::function<bool(const QString &key)> answers;
        QStringList answeringKeys;
    } getters[] = {
        { "string", [&](const QString &k) { return defaults.stringForKey(k).has_value(); }, { "string" } },
        { "date", [&](const QString &k) { return defaults.dateForKey(k).has_value(); }, { "date" } },
        { "data", [&](const QString &k) { return defaults.dataForKey(k).has_value(); }, { "data" } },
        { "array", [&](const QString &k) { return defaults.arrayForKey(k).has_value(); }, { "array" } },
        { "dictionary", [&](const QString &k) { return defaults.dictionaryForKey(k).has_value(); }, { "dictionary" } },
        { "integer", [&](const QString &k) { return defaults.integerForKey(k) != 0; }, { "integer", "real", "bool" } },
        { "double", [&](const QString &k) { return defaults.doubleForKey(k) != 0.0; }, { "integer", "real" } },
        { "bool", [&](const QString &k) { return defaults.boolForKey(k); }, { "integer", "real", "bool" } },
        { "object", [&](const QString &k) { return !defaults.objectForKey(k).isNull(); }, keys.mid(0, 8) },
    };
    // Tries each getter on each key, so both wrong refusals and wrong answers show. Conversion
    // between numbers is uneven: a stored bool answers integerForKey() but not doubleForKey().
    for (const auto &g : getters) {
        for (const QString &key : keys) {
            EXPECT_EQ(g.answers(key), g.answeringKeys.contains(key))
                << g.getter << "ForKey(" << key.toStdString() << ")";
        }
    }
    EXPECT_EQ(defaults.stringForKey(QStringLiteral("string")), QStringLiteral("text"));
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("integer")), -42);
    // The fraction is lost in an integer read: 2.5 gives 2.
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("real")), 2);
    EXPECT_EQ(defaults.doubleForKey(QStringLiteral("real")), 2.5);
    EXPECT_EQ(defaults.dateForKey(QStringLiteral("date")), date);
    // The explicit length is needed because the first byte is NUL; taken as a C string, the
    // expected value would be empty.
    EXPECT_EQ(defaults.dataForKey(QStringLiteral("data")), QByteArray("\x00\x01", 2));
}

TEST_F(UserDefaultsTest, RegisteredDefaultsStandInForAbsentAndWrongTypedValues)
{
    // One value whose type does not fit the getter used below, and one whose type does.
    store({ { QStringLiteral("KVDaysUsed"), PropertyList(QStringLiteral("many")) },
        { QStringLiteral("Name"), PropertyList(QStringLiteral("stored")) } });
    defaults.registerDefaults({ { QStringLiteral("KVDaysUsed"), PropertyList::integer(1) },
        { QStringLiteral("Name"), PropertyList(QStringLiteral("registered")) },
        { QStringLiteral("Flag"), PropertyList::boolean(true) } });
    // A second registration merges with the first: it replaces Flag, while KVDaysUsed and Name
    // keep their registered values, as the checks below rely on.
    defaults.registerDefaults({ { QStringLiteral("Flag"), PropertyList::boolean(false) } });

    // The stored "many" is no integer, so the lookup falls through to the registered 1 instead of
    // giving 0.
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("KVDaysUsed")), 1);
    EXPECT_EQ(defaults.stringForKey(QStringLiteral("Name")), QStringLiteral("stored"));
    EXPECT_FALSE(defaults.boolForKey(QStringLiteral("Flag"))) << "the later registration wins";

    // Registering writes nothing; removing the stored value uncovers the registered one.
    EXPECT_FALSE(service.copyDomain(UserDefaults::ProgramDomain)->contains(QStringLiteral("Flag")));
    ASSERT_TRUE(defaults.removeObjectForKey(QStringLiteral("Name")));
    EXPECT_EQ(defaults.stringForKey(QStringLiteral("Name")), QStringLiteral("registered"));
}

TEST_F(UserDefaultsTest, ObserversHearChangesMadeThroughTheObjectOnly)
{
    QStringList changed;
    // Connected without a receiver object, so the lambda runs directly inside the emitting call
    // and the list is up to date once a setter returns.
    QObject::connect(&defaults, &UserDefaults::valueChanged, [&changed](const QString &key) { changed << key; });
    int consentChanges = 0;
    auto context = std::make_unique<QObject>();
    // The observation is tied to the life of the context object and to this one key.
    defaults.observe(QStringLiteral("KVReporterSendCrashReports"), context.get(), [&]() { ++consentChanges; });

    ASSERT_TRUE(defaults.setBool(true, QStringLiteral("KVReporterSendCrashReports")));
    ASSERT_TRUE(defaults.setInteger(3, QStringLiteral("KVDaysUsed")));
    ASSERT_TRUE(defaults.setInteger(3, QStringLiteral("KVDaysUsed"))); // unchanged: no signal
    // Removing a stored value counts as a change. Removing a key that holds nothing, as in the
    // next line, succeeds but stays silent.
    ASSERT_TRUE(defaults.removeObjectForKey(QStringLiteral("KVReporterSendCrashReports")));
    ASSERT_TRUE(defaults.removeObjectForKey(QStringLiteral("Absent")));
    // Five calls give three signals: the repeated 3 and the removal of "Absent" add none. The
    // observer sees only its own key, set once and removed once, hence 2.
    EXPECT_EQ(changed, (QStringList { "KVReporterSendCrashReports", "KVDaysUsed", "KVReporterSendCrashReports" }));
    EXPECT_EQ(consentChanges, 2);

    // From here the setter still changes the value, but the observer is gone with its context and
    // the count stays at 2.
    context.reset();
    ASSERT_TRUE(defaults.setBool(false, QStringLiteral("KVReporterSendCrashReports")));
    EXPECT_EQ(consentChanges, 2);

    // A write that fails changes nothing and says nothing.
    changed.clear();
    ASSERT_TRUE(home.writeFile(File, "garbage"));
    // The failure is reported by the setter itself, not left to the later write, and the content
    // that cannot be parsed is not overwritten.
    EXPECT_FALSE(defaults.setInteger(4, QStringLiteral("KVDaysUsed")));
    EXPECT_TRUE(changed.isEmpty());
    EXPECT_EQ(home.readFile(File), QByteArray("garbage"));
}

// Changes made in one piece of work reach the file together on the next turn, while every
// reader of the service sees them at once; synchronize() and the end of the object write
// what is still pending.
TEST_F(UserDefaultsTest, ChangesAreCoalescedIntoOneLaterWrite)
{
    store({ { QStringLiteral("Kept"), PropertyList(QStringLiteral("as it was")) },
        { QStringLiteral("Removed"), PropertyList::integer(1) } });
    // Taken after seeding, so that the comparison below proves that not a byte of the file changed
    // before the event loop turned.
    const QByteArray before = home.readFile(File);
    ASSERT_TRUE(defaults.setInteger(5, QStringLiteral("usageOperations")));
    ASSERT_TRUE(defaults.setInteger(6, QStringLiteral("usageOperations")));
    ASSERT_TRUE(defaults.setInteger(1, QStringLiteral("usageSessions")));
    ASSERT_TRUE(defaults.removeObjectForKey(QStringLiteral("Removed")));
    EXPECT_EQ(home.readFile(File), before);
    // The second assignment replaced the pending 5; both the defaults object and the service
    // already answer with unsaved values, and the pending removal reads as null.
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("usageOperations")), 6);
    EXPECT_EQ(service.copyValue(QStringLiteral("usageSessions"), UserDefaults::ProgramDomain).asInteger(), 1);
    EXPECT_TRUE(service.copyValue(QStringLiteral("Removed"), UserDefaults::ProgramDomain).isNull());

    // One turn of the event loop is enough to write all pending changes, after which the service
    // holds none.
    QCoreApplication::processEvents();
    const PropertyList::Dictionary expected { { QStringLiteral("Kept"), PropertyList(QStringLiteral("as it was")) },
        { QStringLiteral("usageOperations"), PropertyList::integer(6) },
        { QStringLiteral("usageSessions"), PropertyList::integer(1) } };
    // Compares parsed contents, not bytes, so the layout chosen by the serializer does not matter.
    EXPECT_EQ(PropertyList::parse(home.readFile(File)), PropertyList(expected));
    EXPECT_FALSE(service.hasPendingValues());

    // A change made by another program meanwhile is kept: only the keys set here change.
    PropertyList::Dictionary outside = expected;
    outside.insert(QStringLiteral("Outside"), PropertyList::boolean(true));
    // Rewrites the file behind the service's back, after its own changes have gone out.
    store(outside);
    ASSERT_TRUE(defaults.setInteger(7, QStringLiteral("usageOperations")));
    // Writes without a turn of the event loop. The file then holds Outside from the foreign write
    // and 7 in place of 6, so the pending key was merged into the current file and no older copy
    // was written back.
    ASSERT_TRUE(defaults.synchronize());
    outside.insert(QStringLiteral("usageOperations"), PropertyList::integer(7));
    EXPECT_EQ(PropertyList::parse(home.readFile(File)), PropertyList(outside));

    {
        // A second object on the same service. No events are processed before the next check, so
        // the 8 can reach the file only through the end of this scope.
        UserDefaults shortLived { UserDefaults::ProgramDomain, service };
        ASSERT_TRUE(shortLived.setInteger(8, QStringLiteral("usageOperations")));
    }
    outside.insert(QStringLiteral("usageOperations"), PropertyList::integer(8));
    EXPECT_EQ(PropertyList::parse(home.readFile(File)), PropertyList(outside));
}

TEST(StandardUserDefaults, LiveInTheProgramsDomainOfTheCurrentHome)
{
    // Set up before the shared instance is used, so that the file it writes is the one read back
    // here.
    TemporaryHome home;
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    ASSERT_TRUE(defaults.setString(QStringLiteral("1.2"), QStringLiteral("licenseAgreementVersion")));
    QCoreApplication::processEvents(); // the write goes out on the next turn
    const PropertyList stored = PropertyList::parse(home.readFile(File));
    EXPECT_EQ(stored.value(QStringLiteral("licenseAgreementVersion")), PropertyList(QStringLiteral("1.2")));
    // Repeated calls hand out the same object, not equal copies.
    EXPECT_EQ(&defaults, &UserDefaults::standardUserDefaults());
}

} // namespace
