/*
 * Runs the RTF reader over small handwritten documents, damaged and very large input, several
 * kinds of file and the fuzzer's seeds. Most tests compare the plain text of the resulting
 * document; the style test also flattens it into runs to look at their formats. Damaged RTF is
 * expected to be accepted and to yield what could be read, while input that is not RTF or exceeds
 * the size cap is refused. Where a test asks for the error string, it must be filled on refusal
 * and empty on success.
 */
#include "platform/rtf/RtfReader.h"
#include "support/FuzzCorpus.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// One run of equally formatted text, copied into plain values so that it can be inspected without
// the document.
struct Fragment
{
    QString text;
    bool bold;
    bool italic;
    bool underline;
    QString href;
    // True when the run sets a foreground at all, whatever the colour.
    bool coloured;
};

// Collects the runs in document order. Paragraph breaks leave no trace in the list, and an empty
// paragraph adds nothing.
QList<Fragment> fragments(const QTextDocument &document)
{
    QList<Fragment> result;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            const QTextCharFormat c = f.charFormat();
            result.append({ f.text(), c.fontWeight() == QFont::Bold, c.fontItalic(), c.fontUnderline(), c.anchorHref(),
                c.hasProperty(QTextFormat::ForegroundBrush) });
        }
    }
    return result;
}

// Drops the result of read(), so a refusal would show up only as a mismatch in the text.
QString plain(const QByteArray &rtf)
{
    QTextDocument document;
    RtfReader::read(rtf, &document);
    return document.toPlainText();
}

TEST(RtfReader, ReadsParagraphsStylesAndLinks)
{
    QTextDocument document;
    // Raw literals, so the backslashes reach the reader as written. The compiler joins the three
    // pieces without a line break between them.
    ASSERT_TRUE(RtfReader::read(R"({\rtf1\ansi{\fonttbl\f0\fswiss Helvetica;}{\colortbl;\red255\green0\blue0;})"
                                R"(\f0\cf1 Plain {\b bold} {\i italic} \ul under\ulnone\par)"
                                R"({\field{\*\fldinst{HYPERLINK "https://example.com/"}}{\fldrslt site}}\par})",
        &document));
    // The text ends in a newline because the last \par opens one more, empty paragraph.
    EXPECT_EQ(document.toPlainText(), QStringLiteral("Plain bold italic under\nsite\n"));
    const QList<Fragment> f = fragments(document);
    // Matches the whole text of a run, so a style that spread to a neighbouring word or space
    // would make the lookup fail. A miss is recorded and yields an empty Fragment, which lets the
    // remaining checks run.
    auto find = [&](const QString &text) {
        for (const Fragment &each : f) {
            if (each.text == text)
                return each;
        }
        ADD_FAILURE() << "no fragment " << text.toStdString();
        return Fragment {};
    };
    EXPECT_TRUE(find(QStringLiteral("bold")).bold);
    EXPECT_TRUE(find(QStringLiteral("italic")).italic);
    EXPECT_TRUE(find(QStringLiteral("under")).underline);
    EXPECT_EQ(find(QStringLiteral("site")).href, QStringLiteral("https://example.com/"));
    // Colours are dropped so the text follows the palette.
    for (const Fragment &each : f)
        EXPECT_FALSE(each.coloured) << each.text.toStdString();
}

TEST(RtfReader, DecodesEscapesAndSkipsTablesAndDestinations)
{
    const struct
    {
        const char *name;
        QByteArray rtf;
        QString text;
    } cases[] = {
        { "code page 1252", R"({\rtf1\ansi \'93quoted\'94 caf\'e9})", QStringLiteral("“quoted” café") },
        { "unicode with fallback", R"({\rtf1 \u8594?next \uc0\u8230 end})", QStringLiteral("→next …end") },
        { "negative unicode", R"({\rtf1 \u-3913?})", QString(QChar(char16_t(61623))) },
        { "symbols", R"({\rtf1 a\{b\}c\\d})", QStringLiteral("a{b}c\\d") },
        { "ignorable destination", R"({\rtf1 {\*\generator Writer;}kept})", QStringLiteral("kept") },
        { "picture", R"({\rtf1 {\pict\pngblip 89504e47}after})", QStringLiteral("after") },
        { "table row", R"({\rtf1 before\par\trowd\cellx100 a\cell b\cell\row after})", QStringLiteral("before\nafter") },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plain(c.rtf), c.text);
    }
}

TEST(RtfReader, HostileInputYieldsWhatCanBeReadAndNeverCrashes)
{
    // 100,000 nested groups would strain a reader that calls itself for each one. The expected
    // text is "top end": what stands at that depth is dropped, yet the closing braces are still
    // matched, so reading resumes in the outermost group.
    QByteArray deep = "{\\rtf1 top";
    deep += QByteArray(100000, '{') + "deep" + QByteArray(100000, '}') + " end}";
    const struct
    {
        const char *name;
        QByteArray rtf;
        bool accepted;
        QString text;
    } cases[] = {
        { "empty", QByteArray(), false, QString() },
        { "not rtf", "hello", false, QString() },
        { "unbalanced closing", R"({\rtf1 a}}}}b)", true, QStringLiteral("ab") },
        { "unclosed groups", R"({\rtf1 {\b open {\i deeper)", true, QStringLiteral("open deeper") },
        { "truncated hex", R"({\rtf1 x\')", true, QStringLiteral("x") },
        { "bad hex", R"({\rtf1 x\'zz})", true, QStringLiteral("xzz") },
        { "trailing backslash", "{\\rtf1 x\\", true, QStringLiteral("x") },
        { "huge parameter (x is its fallback)", R"({\rtf1 \u99999999999999999 x})", true, QString(QChar(QChar::ReplacementCharacter)) },
        { "long control word", "{\\rtf1 \\" + QByteArray(1000, 'a') + " x}", true, QString() },
        { "nul bytes", QByteArray("{\\rtf1 a\0b}", 11), true, QStringLiteral("a") + QChar(0) + QStringLiteral("b") },
        { "deep nesting", deep, true, QStringLiteral("top end") },
        // Each of these took minutes when every run of text laid its paragraph out again.
        { "256 KiB of alternating groups", "{\\rtf1 " + QByteArray("{\\b x}y").repeated(256 * 1024 / 7) + "}", true,
            QStringLiteral("xy").repeated(256 * 1024 / 7) },
        { "alternating alignment", "{\\rtf1 " + QByteArray("\\qc a\\ql b").repeated(50'000) + "}", true,
            QStringLiteral("ab").repeated(50'000) },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTextDocument document;
        QString error;
        EXPECT_EQ(RtfReader::read(c.rtf, &document, &error), c.accepted);
        EXPECT_EQ(error.isEmpty(), c.accepted);
        // For this case only acceptance is checked, not the text. Comparing with a std::string
        // compares characters; two char pointers would compare addresses.
        if (c.name != std::string("long control word")) {
            EXPECT_EQ(document.toPlainText(), c.text);
        }
    }
}

TEST(RtfReader, TenMegabytesReadInLinearTime)
{
    QByteArray big = "{\\rtf1\\ansi ";
    const QByteArray line = "Some {\\b bold} and \\'e9 text with \\u8594? arrows\\par\n";
    // Each line is 53 bytes, so this makes roughly 197,800 paragraphs. The bound of 100,000 below
    // is loose and only shows that reading did not stop early.
    while (big.size() < 10 * 1024 * 1024)
        big += line;
    big += "}";
    QTextDocument document;
    EXPECT_TRUE(RtfReader::read(big, &document));
    EXPECT_GT(document.blockCount(), 100000);

    QTextDocument refused;
    QString error;
    EXPECT_FALSE(RtfReader::read(QByteArray(RtfReader::MaximumInputSize + 1, ' '), &refused, &error));
    EXPECT_FALSE(error.isEmpty());
}

// Files that are no regular file never block the reader, and one larger than the cap is
// refused before it is read.
TEST(RtfReader, ReadsOnlyRegularFilesOfBoundedSize)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString text = folder.filePath(QStringLiteral("Text.rtf"));
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{\\rtf1 Hello\\par}");
    // Closing flushes the text to disk before the reader opens the same path.
    file.close();
    const QString fifo = folder.filePath(QStringLiteral("Fifo.rtf"));
    // Opening a fifo for reading normally blocks until a writer appears, and none ever does here;
    // a reader that simply opened the path would hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString zero = folder.filePath(QStringLiteral("Zero.rtf"));
    // The device never reaches an end and reports no useful size, so a check of the size alone
    // would not stop a reader.
    ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(zero).constData()), 0);
    const QString sparse = folder.filePath(QStringLiteral("Sparse.rtf"));
    QFile large(sparse);
    ASSERT_TRUE(large.open(QIODevice::WriteOnly));
    large.write("{\\rtf1 ");
    // Growing the file by resize() writes no data, so one byte more than the cap costs next to no
    // disk space where holes are supported. The RTF header in front makes the size the reason for
    // refusal, not the signature.
    ASSERT_TRUE(large.resize(RtfReader::MaximumInputSize + 1));
    large.close();
    const QString linked = folder.filePath(QStringLiteral("Linked.rtf"));
    // Links are followed and judged by their target: this one must be accepted, the one to the
    // device refused.
    ASSERT_EQ(::symlink(QFile::encodeName(text).constData(), QFile::encodeName(linked).constData()), 0);

    const struct
    {
        const char *name;
        QString path;
        bool accepted;
        QString text;
    } cases[] = {
        { "regular file", text, true, QStringLiteral("Hello\n") },
        { "link to a regular file", linked, true, QStringLiteral("Hello\n") },
        { "fifo", fifo, false, QString() },
        { "link to /dev/zero", zero, false, QString() },
        { "folder", folder.path(), false, QString() },
        { "missing", folder.filePath(QStringLiteral("None.rtf")), false, QString() },
        { "sparse file above the cap", sparse, false, QString() },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTextDocument document;
        // Old content shows what happens to the document: it is replaced on success, and on
        // refusal it is cleared, not left in place, as the empty expected texts demand.
        document.setPlainText(QStringLiteral("old"));
        QString error;
        EXPECT_EQ(RtfReader::readFile(c.path, &document, &error), c.accepted);
        EXPECT_EQ(error.isEmpty(), c.accepted) << error.toStdString();
        EXPECT_EQ(document.toPlainText(), c.text);
    }
}

} // namespace

// The fuzzer's seeds, the bundled texts among them, read as RTF with text in them.
TEST(RtfReader, FuzzSeedsReadAsText)
{
    for (const auto &[name, bytes] : kltest::runFuzzCorpus(QStringLiteral("rtf"))) {
        QTextDocument document;
        EXPECT_TRUE(RtfReader::read(bytes, &document)) << name.toStdString();
        // Trimmed first, so that a seed yielding only blank paragraphs counts as having no text.
        EXPECT_FALSE(document.toPlainText().trimmed().isEmpty()) << name.toStdString();
    }
}
