/*
 * Tests small shared helpers: random strings, digests, URL encoding, values attached to objects,
 * and a watcher that ends the program when its bundle disappears. The string helpers are compared
 * with fixed tables of results. The attached values are followed through weak pointers and
 * reference counts, which show when something is released. The watcher tests change a real
 * temporary folder and let the event loop run, with a counting handler in place of the real
 * ending.
 */
#include "platform/bundle/Bundle.h"
#include "platform/log/SystemLog.h"
#include "platform/runtime/SharedService.h"
#include "shared/KVAdditions.h"
#include "shared/KVAssociatedObjects.h"
#include "shared/KVMainBundleWatcher.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QTemporaryDir>

#include <optional>
#include <thread>
#include <vector>

// Lives outside the unnamed namespace, next to QString's own, so that GoogleTest's lookup by
// argument type finds it. The quotes make empty strings and trailing spaces visible in failures.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

TEST(KVAdditions, NonceStringsComeFromTheAlphabet)
{
    // The size matters beyond the contents: each random byte is reduced modulo this number to pick
    // a character.
    EXPECT_EQ(KVAdditions::NonceAlphabet.size(), 65);
    EXPECT_EQ(KVAdditions::kv_randomNonceStringWithLength(0), QString());
    const QString nonce = KVAdditions::kv_randomNonceStringWithLength(16);
    ASSERT_EQ(nonce.size(), 16);
    for (const QChar c : nonce)
        EXPECT_TRUE(KVAdditions::NonceAlphabet.contains(c)) << int(c.unicode());
    // Two draws of 16 characters could be equal by chance, but so rarely that equality means the
    // source repeats itself.
    EXPECT_NE(nonce, KVAdditions::kv_randomNonceStringWithLength(16));
}

TEST(KVAdditions, NonceTakesEachByteModulo65AndStopsWhenADrawFails)
{
    // In an alphabet of digits, capitals, small letters and then marks, 0, 9, 10, 61 and 64 give
    // 0, 9, A, z and the full stop. 65 and 130 wrap round to 0, and 255 leaves 60, which is y. The
    // -1 stands for a failed draw.
    std::vector<int> bytes { 0, 9, 10, 61, 64, 65, 130, 255, -1, 5 };
    size_t next = 0;
    const KVAdditions::ByteSource source = [&]() -> std::optional<quint8> {
        const int b = bytes.at(next++);
        if (b < 0)
            return std::nullopt;
        return quint8(b);
    };
    // Twenty characters were asked for, but the failure after eight ends the string there, so the
    // result can be shorter than requested.
    EXPECT_EQ(KVAdditions::kv_randomNonceStringWithLength(20, source), QStringLiteral("09Az.00y"));
    // Eight good draws and the failed one; the 5 that follows it must stay unused.
    EXPECT_EQ(next, 9u); // no draw after the failure
}

TEST(KVAdditions, DigestsAreLowerCaseHexOfUtf8)
{
    struct Row
    {
        QString text;
        const char *md5;
        const char *sha1;
        const char *sha256;
    } rows[] = {
        { QString(), "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
        { QStringLiteral("abc"), "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d",
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
        // U+00E9 is two UTF-8 bytes, c3 a9.
        { QStringLiteral("é"), "66ddcd97cfdeabb2f6fb8a999b4bc76f", "bf15be717ac1b080b4f1c456692825891ff5073d",
            "4a99557e4033c3539de2eb65472017cad5f9557f7a0625a09f1c3f6e2ba69c4c" },
    };
    for (const Row &row : rows) {
        // The comparison is case-sensitive, so upper-case hex digits would fail as well as wrong
        // ones.
        EXPECT_EQ(KVAdditions::kv_md5(row.text), QLatin1String(row.md5));
        EXPECT_EQ(KVAdditions::kv_sha1(row.text), QLatin1String(row.sha1));
        EXPECT_EQ(KVAdditions::kv_sha256(row.text), QLatin1String(row.sha256));
    }
}

TEST(KVAdditions, UrlEncodeKeepsAlphanumericsOfEveryScript)
{
    struct Row
    {
        QString text;
        QString expected;
    } rows[] = {
        { QStringLiteral("AZaz09-._~"), QStringLiteral("AZaz09-._~") },
        { QStringLiteral("a b/c"), QStringLiteral("a%20b%2Fc") },
        { QStringLiteral("?&=+%#"), QStringLiteral("%3F%26%3D%2B%25%23") },
        { QStringLiteral("café ünï 日本 ٣"), QStringLiteral("café%20ünï%20日本%20٣") },
        { QStringLiteral("e\u0301"), QStringLiteral("e\u0301") }, // combining mark
        { QStringLiteral("⌘\U0001F600"), QStringLiteral("%E2%8C%98%F0%9F%98%80") },
        { QStringLiteral("\U0001D400"), QStringLiteral("\U0001D400") }, // a letter beyond the BMP
        { QString(), QString() },
    };
    for (const Row &row : rows)
        EXPECT_EQ(KVAdditions::kv_urlEncode(row.text), row.expected);
    // Half a surrogate pair has no valid UTF-8 form. The whole text then comes back untouched,
    // including the space that would otherwise become %20.
    const QString lone = QStringLiteral("a b") + QChar(0xD800);
    EXPECT_EQ(KVAdditions::kv_urlEncode(lone), lone);
}

TEST(KVAssociatedObjects, StrongValuesUseKeyIdentity)
{
    QObject receiver;
    static const QString key = QStringLiteral("field editor");
    // Same text at another address. The look-up goes by the address of the key, so this one finds
    // nothing.
    const QString equalKey = QStringLiteral("field editor");
    auto value = std::make_shared<int>(7);
    KVAssociatedObjects::kv_setAssociatedValue(&receiver, value, &key);
    EXPECT_EQ(KVAssociatedObjects::kv_associatedSharedValueForKey<int>(&receiver, &key), value);
    EXPECT_EQ(KVAssociatedObjects::kv_associatedSharedValueForKey<int>(&receiver, &equalKey), nullptr);
    // Asking for a type other than the stored one gives null, not a converted value.
    EXPECT_EQ(KVAssociatedObjects::kv_associatedSharedValueForKey<double>(&receiver, &key), nullptr);

    QObject other;
    EXPECT_FALSE(KVAssociatedObjects::kv_associatedValueForKey(&other, &key).has_value());

    // An empty value removes the association.
    KVAssociatedObjects::kv_setAssociatedValue(&receiver, std::any(), &key);
    EXPECT_FALSE(KVAssociatedObjects::kv_associatedValueForKey(&receiver, &key).has_value());
    // Only the test's own pointer is left, so removal really let go of the value.
    EXPECT_EQ(value.use_count(), 1);
}

TEST(KVAssociatedObjects, ValuesAreReleasedWithTheirObject)
{
    static const int key = 0;
    std::weak_ptr<int> watched;
    {
        QObject receiver;
        auto value = std::make_shared<int>(1);
        watched = value;
        KVAssociatedObjects::kv_setAssociatedValue(&receiver, value, &key);
        // Drops the test's reference, leaving the association as the only owner.
        value.reset();
        EXPECT_FALSE(watched.expired()); // held by the association
        // Replacing a value lets the old one go.
        KVAssociatedObjects::kv_setAssociatedValue(&receiver, std::make_shared<int>(2), &key);
        EXPECT_TRUE(watched.expired());
        // The returned pointer is a temporary that ends with this statement; the weak pointer does
        // not keep the value alive, so from here only the receiver does.
        watched = KVAssociatedObjects::kv_associatedSharedValueForKey<int>(&receiver, &key);
        EXPECT_FALSE(watched.expired());
    }
    EXPECT_TRUE(watched.expired());
}

TEST(KVAssociatedObjects, WeakValuesUseEqualKeysAndVanishWithTheirObject)
{
    QObject receiver;
    // Allocated on the heap so that it can be deleted while the receiver lives on.
    auto *value = new QObject;
    KVAssociatedObjects::kv_setWeakAssociatedValue(&receiver, value, QStringLiteral("k"));
    // A separate string with the same text: unlike strong values, weak ones are found by comparing
    // the key's contents.
    const QString equalKey = QStringLiteral("k");
    EXPECT_EQ(KVAssociatedObjects::kv_weakAssociatedValueForKey(&receiver, equalKey), value);
    delete value;
    EXPECT_EQ(KVAssociatedObjects::kv_weakAssociatedValueForKey(&receiver, equalKey), nullptr);

    // This object stays alive, so the null found afterwards comes from clearing the entry and not
    // from its destruction.
    QObject kept;
    KVAssociatedObjects::kv_setWeakAssociatedValue(&receiver, &kept, equalKey);
    KVAssociatedObjects::kv_setWeakAssociatedValue(&receiver, nullptr, equalKey);
    EXPECT_EQ(KVAssociatedObjects::kv_weakAssociatedValueForKey(&receiver, equalKey), nullptr);

    // The table is itself a strong value under the one constant key object.
    EXPECT_EQ(KVAssociatedObjects::kv_associatedSharedValueForKey<KVWeakMapTable>(
                  &receiver, &KVAssociatedObjects::WeakMapTableKey),
        KVAssociatedObjects::kv_associatedObjectsWeakMapTable(&receiver));
}

TEST(KVAssociatedObjects, ThreadsAskingAtOnceGetTheSameTable)
{
    // Every round uses a new receiver, so the table has to be created again while eight threads
    // ask for it; repeating makes an unlucky overlap more likely to show.
    for (int round = 0; round < 20; ++round) {
        QObject receiver;
        // Sized before the threads start, so each one writes only its own element and nothing is
        // reallocated meanwhile.
        std::vector<std::shared_ptr<KVWeakMapTable>> tables(8);
        std::vector<std::thread> threads;
        for (size_t i = 0; i < tables.size(); ++i)
            threads.emplace_back(
                [&, i] { tables[i] = KVAssociatedObjects::kv_associatedObjectsWeakMapTable(&receiver); });
        // All threads are joined before the results are read and before the receiver goes out of
        // scope.
        for (std::thread &t : threads)
            t.join();
        for (const auto &table : tables)
            EXPECT_EQ(table, tables.front());
    }
}

// Watches a temporary folder standing in for the program's bundle.
class KVMainBundleWatcherTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        bundle = root.filePath(QStringLiteral("K.app"));
        ASSERT_TRUE(QDir().mkpath(bundle + QStringLiteral("/Contents")));
        // Filled in here and not at construction because the override needs the bundle folder,
        // which has only just been made.
        mainBundle.emplace(std::make_shared<Bundle>(bundle));
    }
    // Takes the override away before the temporary folder behind it is deleted.
    void TearDown() override { mainBundle.reset(); }

    QTemporaryDir root;
    QString bundle;
    std::optional<ScopedOverride<Bundle>> mainBundle;
};

TEST_F(KVMainBundleWatcherTest, EndsTheProgramOnceTheBundleIsGone)
{
    SystemLogCapture log;
    int terminations = 0;
    KVMainBundleWatcher watcher;
    // Replaces the real ending, which would otherwise take the test program down with it.
    watcher.setTerminationHandler([&] { ++terminations; });
    ASSERT_NE(watcher.watcherSource(), nullptr);

    // A change inside the bundle is noticed but ends nothing.
    QFile file(bundle + QStringLiteral("/Contents/Info.plist"));
    // Opening for writing creates the file, which is the change made inside the bundle.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    QCoreApplication::processEvents();
    EXPECT_EQ(terminations, 0);

    ASSERT_TRUE(QDir(bundle).removeRecursively());
    ASSERT_TRUE(waitUntil([&] { return terminations > 0; }));
    // Deleting a folder with contents causes several changes, but the handler must run only once.
    EXPECT_EQ(terminations, 1);
    EXPECT_TRUE(log.contains(QStringLiteral("Application bundle was removed")));
    // Once the bundle is gone, watching has ended too.
    EXPECT_EQ(watcher.watcherSource(), nullptr);
}

TEST_F(KVMainBundleWatcherTest, WatchesABundleReplacedAtTheSamePath)
{
    int terminations = 0;
    KVMainBundleWatcher watcher;
    watcher.setTerminationHandler([&] { ++terminations; });
    QSocketNotifier *first = watcher.watcherSource();
    ASSERT_NE(first, nullptr);

    // Replaced before the watcher hears of it: the new folder is watched.
    ASSERT_TRUE(QDir(bundle).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(bundle));
    // The first notifier belongs to the deleted folder, so a different one shows that the new
    // folder was picked up.
    ASSERT_TRUE(waitUntil([&] { return watcher.watcherSource() && watcher.watcherSource() != first; }));
    EXPECT_EQ(terminations, 0);

    // Shows that the new notifier really works: removing the second folder has to be noticed as
    // well.
    ASSERT_TRUE(QDir(bundle).removeRecursively());
    ASSERT_TRUE(waitUntil([&] { return terminations > 0; }));
}

TEST_F(KVMainBundleWatcherTest, MovingTheBundleAwayEndsTheProgram)
{
    int terminations = 0;
    KVMainBundleWatcher watcher;
    watcher.setTerminationHandler([&] { ++terminations; });
    // The folder still exists under its new name, so it is the absence of the bundle's path that
    // counts.
    ASSERT_TRUE(QDir().rename(bundle, root.filePath(QStringLiteral("Trash.app"))));
    ASSERT_TRUE(waitUntil([&] { return terminations > 0; }));
}

TEST_F(KVMainBundleWatcherTest, AMissingBundleIsNotWatched)
{
    // Laid over the fixture's override and declared before the watcher, which finds the missing
    // bundle when it is constructed.
    ScopedOverride<Bundle> missing(std::make_shared<Bundle>(root.filePath(QStringLiteral("None.app"))));
    KVMainBundleWatcher watcher;
    EXPECT_EQ(watcher.watcherSource(), nullptr);
}

} // namespace
