/*
 * Checks that decode turns a byte message into the paths it holds, refuses an oversized message as
 * a whole, and gives back what encode was handed. A path counts only once a NUL byte has ended it.
 * The answer is an optional: no value means the message was refused, while an empty list is a
 * valid reading. The last test applies the same reading to the stored fuzz seeds.
 */
#include "app/KLXHandOffMessage.h"

#include "support/FuzzCorpus.h"

#include <QMap>

#include <gtest/gtest.h>

namespace {

// The size is passed because the messages hold NUL bytes: built from the pointer alone,
// "/b\0/a\0/c\0" would stop after the two bytes "/b".
QByteArray bytes(const char *text, qsizetype size)
{
    return QByteArray(text, size);
}

TEST(KLXHandOffMessageTest, ReadsOnlyThePathsTheMessageEnded)
{
    const QString replacement(QChar::ReplacementCharacter);
    struct Row
    {
        const char *name;
        QByteArray message;
        QStringList expected;
    };
    const Row rows[] = {
        { "EmptyAsksToComeForward", {}, {} },
        { "OnePath", bytes("/tmp/a.keylooms\0", 16), { QStringLiteral("/tmp/a.keylooms") } },
        { "SeveralInTheOrderSent", bytes("/b\0/a\0/c\0", 9),
            { QStringLiteral("/b"), QStringLiteral("/a"), QStringLiteral("/c") } },
        { "RepeatsKeptForTheQueue", bytes("/a\0/a\0", 6), { QStringLiteral("/a"), QStringLiteral("/a") } },
        { "PathCutShortDropped", bytes("/whole\0/cut", 11), { QStringLiteral("/whole") } },
        { "NoNulIsNoPath", QByteArrayLiteral("/never/ended"), {} },
        { "EmptyPartsSkipped", bytes("\0\0/a\0\0", 6), { QStringLiteral("/a") } },
        { "BytesThatAreNotUtf8Replaced", bytes("/caf\xe9\0", 6), { QStringLiteral("/caf") + replacement } },
    };
    for (const Row &row : rows) {
        const std::optional<QStringList> paths = KLXHandOffMessage::decode(row.message);
        ASSERT_TRUE(paths) << row.name;
        EXPECT_EQ(*paths, row.expected) << row.name;
    }
}

TEST(KLXHandOffMessageTest, AMessageOverTheBoundIsDroppedWhole)
{
    QByteArray atBound(KLXHandOffMessage::MaximumSize, 'x');
    atBound[atBound.size() - 1] = '\0';
    const std::optional<QStringList> taken = KLXHandOffMessage::decode(atBound);
    ASSERT_TRUE(taken);
    ASSERT_EQ(taken->size(), 1);
    EXPECT_EQ(taken->first().size(), KLXHandOffMessage::MaximumSize - 1);

    // The bound counts bytes, not paths. One more NUL adds no path, yet the message is refused,
    // and so is one that holds nothing but NULs.
    EXPECT_FALSE(KLXHandOffMessage::decode(atBound + '\0'));
    EXPECT_FALSE(KLXHandOffMessage::decode(QByteArray(KLXHandOffMessage::MaximumSize + 1, '\0')));
}

TEST(KLXHandOffMessageTest, PathsComeBackAsTheyWereSent)
{
    const QStringList paths { QStringLiteral("/tmp/a b.keylooms"), QStringLiteral("/tmp/ü\nnew line.keylooms"),
        QStringLiteral("/home/ada/\U0001F5C2 Kürzel.keylooms"), QStringLiteral("/tmp/a b.keylooms") };
    // The space, the line break, the characters beyond ASCII and the repeated path must all
    // survive, so none of them may separate or merge entries.
    EXPECT_EQ(KLXHandOffMessage::decode(KLXHandOffMessage::encode(paths)), paths);
    EXPECT_TRUE(KLXHandOffMessage::encode({}).isEmpty());
}

} // namespace

// The hand-off fuzzer's seeds: messages a second start sends, and the odd ones a sender
// that ended early or not of ours might; each read to the paths it holds.
TEST(KLXHandOffMessageTest, FuzzSeedsReadToThePathsTheyHold)
{
    const QMap<QString, qsizetype> expected {
        { QStringLiteral("activation.message"), 0 },
        { QStringLiteral("cut-short.message"), 1 },
        { QStringLiteral("empty-parts.message"), 1 },
        { QStringLiteral("hundred-and-one-paths.message"), 101 },
        { QStringLiteral("hundred-distinct-paths.message"), 100 },
        { QStringLiteral("not-utf8.message"), 2 },
        { QStringLiteral("one-path.message"), 1 },
        { QStringLiteral("repeated-paths.message"), 4 },
        { QStringLiteral("several-paths.message"), 4 },
    };
    QStringList seen;
    for (const auto &[name, message] : kltest::runFuzzCorpus(QStringLiteral("handoff"))) {
        const std::optional<QStringList> paths = KLXHandOffMessage::decode(message);
        ASSERT_TRUE(paths) << name.toStdString();
        // A seed missing from the map gets -1, which no list size equals, so a new seed fails
        // until its count is entered here.
        EXPECT_EQ(paths->size(), expected.value(name, -1)) << name.toStdString();
        seen << name;
    }
    // keys() is sorted, so the seeds must arrive in name order, and a listed seed that is gone
    // fails here.
    EXPECT_EQ(seen, expected.keys());
}
