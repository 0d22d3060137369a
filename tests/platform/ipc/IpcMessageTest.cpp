/*
 * Tests the wire format without sockets: frames are built in memory and handed to IpcFrameReader
 * in chosen pieces. A frame is a four-byte big-endian length and a CBOR map with a method and its
 * arguments. The reader collects bytes across calls, returns the messages they complete and stamps
 * each with its writer; after a bad frame it stays failed, so tests start a new reader for each
 * case. Errors are also sent through encoding and back, and the fuzzer's seed files are checked to
 * be valid.
 */
#include "platform/ipc/IpcMessage.h"
#include "platform/ipc/IpcFrameReader.h"
#include "support/FuzzCorpus.h"

#include <gtest/gtest.h>

#include <QCborMap>
#include <QtEndian>

namespace {
// The length counts the payload without the header: five bytes of payload give the header 00 00 00
// 05 and a frame of nine bytes. The payload is not checked, so a test can wrap bytes that are not
// a message.
QByteArray frameWithPayload(const QByteArray &payload)
{
    QByteArray frame(4, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(payload.size()), frame.data());
    return frame + payload;
}

IpcMessage sample(const QString &method, double value)
{
    return IpcMessage { method, QCborArray { value, QStringLiteral("text") } };
}
} // namespace

TEST(IpcFrameReader, ReassemblesMessagesWhateverTheChunking)
{
    const QByteArray stream
        = sample(QStringLiteral("first"), 0.25).toFrame() + sample(QStringLiteral("second"), 1.0).toFrame();
    // Goes from one byte at a time up to both frames in a single call, so that a cut falls at each
    // position, inside headers as well. The last piece may be shorter: 10 bytes in chunks of 4
    // would arrive as 4, 4 and 2.
    for (qsizetype chunk = 1; chunk <= stream.size(); ++chunk) {
        IpcFrameReader reader;
        QList<IpcMessage> messages;
        for (qsizetype offset = 0; offset < stream.size(); offset += chunk)
            messages += reader.append(stream.mid(offset, chunk));
        ASSERT_EQ(messages.size(), 2) << "chunk " << chunk;
        EXPECT_EQ(messages[0].method, QStringLiteral("first"));
        // 0.25 has an exact binary form, so comparing for equality is sound here.
        EXPECT_EQ(messages[0].arguments.at(0).toDouble(), 0.25);
        EXPECT_EQ(messages[1].method, QStringLiteral("second"));
        EXPECT_FALSE(reader.hasFailed());
        EXPECT_FALSE(reader.hasPartialFrame());
    }
}

// Each read comes from one writer; a message is stamped with its writer only when every
// one of its bytes came from that writer.
TEST(IpcFrameReader, AMessageIsStampedWithItsWriterOnlyWhenItHasOne)
{
    // The two writers share uid and gid and differ in pid, so the reader has to compare more than
    // the user.
    const IpcPeerCredentials host { 100, 501, 20 };
    const IpcPeerCredentials other { 200, 501, 20 };
    const QByteArray first = sample(QStringLiteral("first"), 1).toFrame();
    const QByteArray second = sample(QStringLiteral("second"), 2).toFrame();
    // In the first row the second read ends three bytes into the next header, so one read both
    // finishes a message and starts another. In the third row a single read yields two messages
    // with different stamps: none for the one begun by the other writer, and its own for the one
    // it wrote whole.
    const qsizetype half = first.size() / 2;
    const struct
    {
        const char *name;
        QList<QPair<QByteArray, IpcPeerCredentials>> reads;
        QList<IpcPeerCredentials> senders;
    } rows[] = {
        { "one writer, in pieces",
            { { first.left(half), host }, { first.mid(half) + second.left(3), host }, { second.mid(3), host } },
            { host, host } },
        { "two writers, one message each", { { first, host }, { second, other } }, { host, other } },
        { "a message finished by another writer", { { first.left(half), host }, { first.mid(half) + second, other } },
            { IpcPeerCredentials {}, other } },
        { "a header from one, the payload from another", { { first.left(4), other }, { first.mid(4), host } },
            { IpcPeerCredentials {} } },
        { "a writer the socket did not name", { { first, IpcPeerCredentials {} }, { second, host } },
            { IpcPeerCredentials {}, host } },
    };
    for (const auto &row : rows) {
        IpcFrameReader reader;
        QList<IpcPeerCredentials> senders;
        for (const auto &read : row.reads) {
            for (const IpcMessage &message : reader.append(read.first, read.second))
                senders.append(message.sender);
        }
        EXPECT_EQ(senders, row.senders) << row.name;
        // The pieces of each row add up to whole frames, so bytes left over would mean the reader
        // lost its place.
        EXPECT_FALSE(reader.hasPartialFrame()) << row.name;
    }
}

TEST(IpcFrameReader, RefusesBadFramesAndStaysFailed)
{
    // Both maps have a single thing wrong: this one has proper arguments but no method, the next a
    // proper method but a number where the array belongs.
    QCborMap noMethod;
    noMethod.insert(QStringLiteral("arguments"), QCborArray {});
    QCborMap badArguments;
    badArguments.insert(QStringLiteral("method"), QStringLiteral("m"));
    badArguments.insert(QStringLiteral("arguments"), 3);
    QByteArray oversized(4, Qt::Uninitialized);
    // One more than the largest size, which makes it the smallest length refused for being too
    // long. With no payload behind it, the reader has to fail on the header instead of waiting for
    // the rest.
    qToBigEndian<quint32>(IpcMessage::MaximumFrameSize + 1, oversized.data());

    // Four bytes of 0xff are 4294967295, one short of 4 GiB, and would be -1 if the length were
    // read as a signed 32-bit number.
    const struct
    {
        const char *name;
        QByteArray bytes;
    } rows[] = {
        { "zero length", QByteArray(4, '\0') },
        { "oversized length, nothing after it", oversized },
        { "length of 4 GiB", QByteArray(4, '\xff') },
        { "not CBOR", frameWithPayload("\xff\xff\xff garbage") },
        { "not a map", frameWithPayload(QCborValue(QStringLiteral("hello")).toCbor()) },
        { "no method", frameWithPayload(QCborValue(noMethod).toCbor()) },
        { "arguments not an array", frameWithPayload(QCborValue(badArguments).toCbor()) },
    };
    for (const auto &row : rows) {
        IpcFrameReader reader;
        EXPECT_TRUE(reader.append(row.bytes).isEmpty()) << row.name;
        EXPECT_TRUE(reader.hasFailed()) << row.name;
        // A good frame after a bad one is never trusted.
        EXPECT_TRUE(reader.append(sample(QStringLiteral("after"), 1).toFrame()).isEmpty()) << row.name;
    }
}

TEST(IpcMessage, ErrorsKeepTheirChainAndDecodingIsBounded)
{
    Error inner = Error::make(QStringLiteral("NSPOSIXErrorDomain"), 2, QStringLiteral("No such file"));
    // The inner error gets neither a suggestion nor user info, so the checks below also cover a
    // field left unset, which has to come back as a null string.
    Error outer = Error::make(QStringLiteral("Velmira"), 601, QStringLiteral("The application did not quit"), inner);
    outer.recoverySuggestion = QStringLiteral("Quit it and try again.");
    outer.userInfo.insert(QStringLiteral("backupPath"), QStringLiteral("/Applications/Foo (backup 1).app"));
    const auto decoded = IpcMessage::decodeError(IpcMessage::encodeError(outer));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->domain, QStringLiteral("Velmira"));
    EXPECT_EQ(decoded->code, 601);
    EXPECT_EQ(decoded->description, outer.description);
    ASSERT_TRUE(decoded->underlying);
    EXPECT_EQ(decoded->underlying->code, 2);
    EXPECT_FALSE(decoded->underlying->underlying);
    EXPECT_EQ(decoded->recoverySuggestion, outer.recoverySuggestion);
    EXPECT_EQ(decoded->userInfo, outer.userInfo);
    EXPECT_TRUE(decoded->underlying->recoverySuggestion.isNull());

    // No error at all can be encoded too, and it decodes to nothing, the same answer a malformed
    // value gets.
    EXPECT_FALSE(IpcMessage::decodeError(IpcMessage::encodeError(std::nullopt)));
    QCborMap wrongType;
    // The domain is a number where text is expected. Code and description are well formed, so the
    // wrong type alone has to cause the refusal.
    wrongType.insert(QStringLiteral("domain"), 5);
    wrongType.insert(QStringLiteral("code"), 1);
    wrongType.insert(QStringLiteral("description"), QStringLiteral("x"));
    EXPECT_FALSE(IpcMessage::decodeError(wrongType));

    Error deep = Error::make(QStringLiteral("d"), 0, QStringLiteral("level 0"));
    // Each pass wraps the chain so far, so level 99 ends up outermost with 99 links below it.
    for (int level = 1; level < 100; ++level)
        deep = Error::make(QStringLiteral("d"), level, QStringLiteral("level"), deep);
    const auto cut = IpcMessage::decodeError(IpcMessage::encodeError(deep));
    ASSERT_TRUE(cut);
    int depth = 0;
    // Counts links and not errors: a chain of three errors gives 2. The decoded chain may thus
    // hold MaximumErrorDepth + 1 errors, the outermost included.
    for (const Error *e = &*cut; e->underlying; e = e->underlying.get())
        ++depth;
    EXPECT_EQ(depth, IpcMessage::MaximumErrorDepth);
}

// The frame fuzzer's seeds: one valid frame of every message of the installer's two
// protocols, and the frames of one whole installation in one stream.
TEST(IpcFrameReader, FuzzSeedsAreValidFramesOfEveryMessage)
{
    QStringList methods;
    for (const auto &[name, bytes] : kltest::runFuzzCorpus(QStringLiteral("ipc"))) {
        IpcFrameReader reader;
        const QList<IpcMessage> messages = reader.append(bytes);
        EXPECT_FALSE(reader.hasFailed()) << name.toStdString();
        EXPECT_FALSE(reader.hasPartialFrame()) << name.toStdString();
        // A seed whose name ends in ".frames" holds four messages in one stream, any other seed a
        // single one.
        EXPECT_EQ(messages.size(), name.endsWith(QStringLiteral(".frames")) ? 4 : 1) << name.toStdString();
        for (const IpcMessage &message : messages)
            methods.append(message.method);
    }
    methods.removeDuplicates();
    // With duplicates gone and the order fixed, the comparison works both ways: a method without a
    // seed fails it, and so does a seed with a method not listed.
    methods.sort();
    EXPECT_EQ(methods,
        QStringList({ QStringLiteral("installerDidExtractUpdate"), QStringLiteral("installerDidFinishWithSuccess"),
            QStringLiteral("installerDidPrepareUpdate"), QStringLiteral("installerDidReportProgress"),
            QStringLiteral("startInstallationFromHostProcess") }));
}
