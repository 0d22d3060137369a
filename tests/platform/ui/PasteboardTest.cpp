/*
 * Runs one set of expectations against two pasteboards, one in memory and one over the Qt
 * clipboard, then checks what is particular to the clipboard and to the shared general pasteboard.
 * The parameterised fixture builds a new backend for each test, after emptying the clipboard that
 * the whole process shares. The expectations centre on the change count and on when contents are
 * kept: writes after a clear add up, while a write after someone else's change starts over. The
 * later tests swap the general pasteboard through a scoped override, so the order in which guard
 * and fake are declared matters.
 */
#include "platform/ui/Pasteboard.h"
#include "platform/runtime/SharedService.h"
#include "platform/ui/ClipboardPasteboard.h"
#include "platform/ui/MemoryPasteboard.h"

#include "support/ui/FakePasteboard.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <functional>
#include <memory>

namespace {

const QString RowType = QStringLiteral("com.korvane.Keylooms.Keyloom.PLIST");

struct Backend
{
    // Serves twice: as the suffix of the generated test name, so it may hold only letters, digits
    // and underscores, and as the text printed when a test fails.
    const char *name;
    std::function<std::unique_ptr<Pasteboard>()> make;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Backend; otherwise the parameter is printed as raw bytes.
void PrintTo(const Backend &backend, std::ostream *os)
{
    *os << backend.name;
}

class PasteboardContract : public ::testing::TestWithParam<Backend>
{
protected:
    void SetUp() override
    {
        // The clipboard outlives each test, so text left by an earlier one would otherwise still
        // be there when the new backend is made.
        QGuiApplication::clipboard()->clear();
        pasteboard = GetParam().make();
    }
    std::unique_ptr<Pasteboard> pasteboard;
};

TEST_P(PasteboardContract, KeepsEveryTypeWrittenSinceTheLastClear)
{
    const qint64 start = pasteboard->changeCount();
    const qint64 cleared = pasteboard->clearContents();
    EXPECT_GT(cleared, start);
    EXPECT_EQ(pasteboard->changeCount(), cleared);

    // The literal is split because a hex escape takes in every hex digit that follows: written in
    // one piece, the F of File and the C of Close would become part of the escape.
    const PropertyList row = PropertyList::dictionary({ { QStringLiteral("title"),
        PropertyList(QStringLiteral("\x1b"
                                    "File\x1b"
                                    "Close")) } });
    ASSERT_TRUE(pasteboard->setPropertyList(PropertyList::array({ row }), RowType));
    ASSERT_TRUE(pasteboard->setString(QStringLiteral("File\u2192Close")));
    EXPECT_GT(pasteboard->changeCount(), cleared);

    EXPECT_EQ(pasteboard->propertyListForType(RowType), PropertyList::array({ row }));
    EXPECT_EQ(pasteboard->stringForType(), QStringLiteral("File\u2192Close"));
    EXPECT_TRUE(pasteboard->types().contains(RowType));
    EXPECT_TRUE(pasteboard->types().contains(Pasteboard::StringType));
    // The first listed type that is present is the answer: public.png is absent, so the search
    // moves on to RowType. With no match at all the result is an empty string.
    EXPECT_EQ(pasteboard->availableTypeFromArray({ QStringLiteral("public.png"), RowType }), RowType);
    EXPECT_EQ(pasteboard->availableTypeFromArray({ QStringLiteral("public.png") }), QString());

    // Data of the type that does not parse reads as no property list.
    ASSERT_TRUE(pasteboard->setData("not a plist \xff", RowType));
    EXPECT_TRUE(pasteboard->propertyListForType(RowType).isNull());

    pasteboard->clearContents();
    EXPECT_FALSE(pasteboard->dataForType(RowType).has_value());
    EXPECT_FALSE(pasteboard->stringForType().has_value());
    // An empty type name is refused, so the write reports failure.
    EXPECT_FALSE(pasteboard->setData("x", QString()));
}

INSTANTIATE_TEST_SUITE_P(Backends, PasteboardContract,
    ::testing::Values(Backend { "Memory", [] { return std::make_unique<MemoryPasteboard>(); } },
        Backend { "Clipboard", [] { return std::make_unique<ClipboardPasteboard>(QGuiApplication::clipboard()); } }),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ClipboardPasteboard, CountsChangesMadeByOthersAndDoesNotMergeWithTheirData)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    ClipboardPasteboard pasteboard(clipboard);
    // Clearing makes the contents ours, so the write after it adds to them instead of replacing
    // what was on the clipboard.
    pasteboard.clearContents();
    ASSERT_TRUE(pasteboard.setData("ours", RowType));
    const qint64 ours = pasteboard.changeCount();

    clipboard->setText(QStringLiteral("someone else's"));
    EXPECT_GT(pasteboard.changeCount(), ours);
    EXPECT_EQ(pasteboard.stringForType(), QStringLiteral("someone else's"));
    EXPECT_FALSE(pasteboard.dataForType(RowType).has_value());

    // Writing now starts afresh rather than adding to the other program's contents.
    ASSERT_TRUE(pasteboard.setData("ours again", RowType));
    // Compares the whole list, not just membership, so the text type left by the other write must
    // be gone.
    EXPECT_EQ(pasteboard.types(), QStringList { RowType });
    // Our own write is counted once, not once more for the clipboard's signal.
    const qint64 before = pasteboard.changeCount();
    ASSERT_TRUE(pasteboard.setString(QStringLiteral("x")));
    EXPECT_EQ(pasteboard.changeCount(), before + 1);
}

TEST(Pasteboard, GeneralIsTheClipboardUntilAFakeIsInstalled)
{
    Pasteboard::general()->clearContents();
    Pasteboard::general()->setString(QStringLiteral("through general"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("through general"));
    // Kept for comparing after the block: the override has to give back this same object, not an
    // equal new one.
    const std::shared_ptr<Pasteboard> clipboard = Pasteboard::general();

    {
        auto fake = std::make_shared<FakePasteboard>();
        // Declared after the fake so that it is destroyed first, taking the override away while
        // the fake still exists.
        ScopedOverride<Pasteboard> guard(fake);
        EXPECT_EQ(Pasteboard::general(), fake);
        fake->simulateExternalCopy(Pasteboard::StringType, "copied elsewhere");
        // A new fake counts from zero, so the one simulated copy brings it to 1.
        EXPECT_EQ(Pasteboard::general()->changeCount(), 1);
        fake->setFailWrites(true);
        EXPECT_FALSE(Pasteboard::general()->setString(QStringLiteral("x")));
        // A failed write must leave the earlier contents as they were.
        EXPECT_EQ(Pasteboard::general()->stringForType(), QStringLiteral("copied elsewhere"));
    }
    EXPECT_EQ(Pasteboard::general(), clipboard);
}

TEST(Pasteboard, AHeldGeneralPasteboardOutlivesItsReplacement)
{
    std::shared_ptr<Pasteboard> held;
    {
        auto fake = std::make_shared<FakePasteboard>();
        ScopedOverride<Pasteboard> guard(fake);
        // Shares ownership, so once the block has ended and the local pointer is gone, this one
        // keeps the fake alive.
        held = Pasteboard::general();
        held->setString(QStringLiteral("kept"));
    }
    // The fake is no longer installed, but the caller that holds it can still use it.
    EXPECT_NE(Pasteboard::general(), held);
    EXPECT_EQ(held->stringForType(), QStringLiteral("kept"));
}

} // namespace
