/*
 * Drives a title text field with key and mouse events in a shown window and checks its text, its
 * completion list and the calls its delegate receives. The delegate answers from a fixed two-level
 * menu, so typing runs a loop: a key changes the text, the change hook asks for completions, and
 * the first match appears inline. Levels of a title are joined by the escape character, which the
 * editor displays as an arrow. An editing session must be open before keys are sent, because the
 * editor comes from the field. The contrast test at the end paints the cell into an image instead
 * and measures pixels.
 */
#include "editor/views/KLXCompletionPopup.h"
#include "editor/views/KLXTitleTextField.h"
#include "editor/views/KLXTitleTextFieldCell.h"
#include "editor/views/KLXTitleTextFieldEditor.h"

#include <QApplication>
#include <QKeyEvent>
#include <QListView>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>

namespace {

const QString Esc = QString(QChar(0x1B));

// Records what the field asks and answers from a small fixed menu: File (New, Export
// (PDF)), Edit (Copy).
class RecordingDelegate : public QObject, public KLXTitleTextFieldDelegate
{
    Q_OBJECT
    Q_INTERFACES(KLXTitleTextFieldDelegate)
public:
    bool canEdit = true;
    bool shouldSelect = true;
    // Hook names in the order they arrive. Tests clear the list just before the step they examine,
    // so that it holds that step's calls alone.
    QStringList calls;
    // The candidate as offered to the final hook, before a separator is appended.
    QString lastFinal;
    KLXTextMovement lastMovement = KLXTextMovement::Other;
    // When off, a completion that ends in a separator does not open the next level.
    bool reopenAfterSeparator = true;

    bool textFieldCanEdit(KLXTitleTextField *) override
    {
        calls << QStringLiteral("canEdit");
        return canEdit;
    }
    bool textFieldShouldSelect(KLXTitleTextField *) override
    {
        calls << QStringLiteral("shouldSelect");
        return shouldSelect;
    }
    QString textFieldFinalCompletionForCompletion(
        KLXTitleTextField *, const QString &completion, KLXTextRange, KLXTextMovement movement) override
    {
        calls << QStringLiteral("final");
        lastFinal = completion;
        lastMovement = movement;
        // File alone gets the separator, which tells the insertion hook below that another level
        // follows; New, Export and Edit go in unchanged.
        return completion == QStringLiteral("File") ? completion + Esc : completion;
    }
    void textFieldDidInsertCompletion(KLXTitleTextField *, const QString &, KLXTitleTextFieldEditor *editor) override
    {
        calls << QStringLiteral("didInsert");
        // After Return on File the text ends in the separator, so the next level's list is
        // requested within the same insertion. New has no trailing separator, which ends the
        // chain.
        if (reopenAfterSeparator && editor->string().endsWith(Esc))
            editor->doCommandBySelector(KLXTextCommand::Complete);
    }
    std::optional<QStringList> controlTextViewCompletions(
        KLXTitleTextField *, KLXTitleTextFieldEditor *editor, KLXTextRange range, int *index) override
    {
        calls << QStringLiteral("completions");
        const QString text = editor->string();
        const QString partial = text.mid(range.location, range.length);
        // The level follows from what precedes the partial word: at 0 the top-level names, after
        // File and its separator (a range starting at 5) the names in File, anywhere else nothing.
        QStringList all = range.location == 0 ? QStringList { QStringLiteral("File"), QStringLiteral("Edit") }
            : text.left(range.location) == QStringLiteral("File") + Esc
            ? QStringList { QStringLiteral("New"), QStringLiteral("Export") }
            : QStringList();
        QStringList matching;
        for (const QString &candidate : all) {
            // An empty partial is a prefix of any candidate, so a newly opened level lists both
            // New and Export.
            if (candidate.startsWith(partial, Qt::CaseInsensitive))
                matching << candidate;
        }
        // Listing ignores case but preselecting does not: "F" gives index 0, while "f" still lists
        // File with -1, no preselection. An empty list gives -1 too.
        if (index)
            *index = !matching.isEmpty() && matching.first().startsWith(partial) ? 0 : -1;
        return matching;
    }
    void controlTextDidChange(KLXTitleTextField *, KLXTitleTextFieldEditor *editor) override
    {
        calls << QStringLiteral("didChange");
        editor->complete();
    }
    void controlTextDidEndEditing(KLXTitleTextField *field) override
    {
        // The value is read at the moment of the call, so the record also shows whether the field
        // had already stored the new text.
        calls << QStringLiteral("didEnd:") + field->stringValue();
    }
};

struct FieldFixture : ::testing::Test
{
    // Declared before the fields, whose initialisers take its address; as their Qt parent it also
    // deletes them.
    QWidget window;
    KLXTitleTextField *field = new KLXTitleTextField(&window);
    KLXTitleTextField *other = new KLXTitleTextField(&window);
    RecordingDelegate delegate;

    void SetUp() override
    {
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(field);
        layout->addWidget(other);
        field->setDelegate(&delegate);
        window.resize(300, 80);
        window.show();
        // Keyboard focus belongs to the active window, so it is shown and activated before a test
        // begins editing.
        QApplication::setActiveWindow(&window);
    }
    // Opens a session and returns the editor to type into. A refusal is recorded as a failure
    // without stopping the test, so both delegate answers must be true here.
    KLXTitleTextFieldEditor *begin()
    {
        EXPECT_TRUE(field->beginEditing());
        return field->currentEditor();
    }
};

} // namespace

TEST_F(FieldFixture, BothGatesAreAskedAndEitherRefusalKeepsTheFieldIdle)
{
    struct Case
    {
        bool canEdit;
        bool shouldSelect;
        bool begins;
    } cases[] = { { true, true, true }, { false, true, false }, { true, false, false }, { false, false, false } };
    for (const Case &c : cases) {
        delegate.calls.clear();
        delegate.canEdit = c.canEdit;
        delegate.shouldSelect = c.shouldSelect;
        EXPECT_EQ(field->beginEditing(), c.begins);
        // Both questions are expected in all four rows, even when the first answer is already no:
        // for { false, true } the second gate is still asked.
        EXPECT_EQ(delegate.calls, (QStringList { QStringLiteral("canEdit"), QStringLiteral("shouldSelect") }));
        EXPECT_EQ(field->isEditing(), c.begins);
        // Closes the session a row may have opened, so the next row starts idle; its own delegate
        // call is cleared at the top of the loop.
        field->endEditing(false);
    }
    // A field without delegate edits as usual.
    EXPECT_TRUE(other->beginEditing());
}

TEST_F(FieldFixture, OneFieldEditorPerWindow)
{
    QWidget secondWindow;
    auto *elsewhere = new KLXTitleTextField(&secondWindow);
    // The editor belongs to the window, not the field: two fields of one window share it, a field
    // in another window gets a different one.
    KLXTitleTextFieldEditor *first = field->cell().fieldEditorForView(field);
    EXPECT_EQ(other->cell().fieldEditorForView(other), first);
    EXPECT_NE(elsewhere->cell().fieldEditorForView(elsewhere), first);
    EXPECT_EQ(field->cell().customFieldEditor(), first);
}

TEST_F(FieldFixture, SeparatorsShowAsArrowsWhileTheTextKeepsThem)
{
    field->setStringValue(QStringLiteral("File") + Esc + QStringLiteral("Save"));
    KLXTitleTextFieldEditor *editor = begin();
    // The qualified call reads what the line edit displays, while string() gives the stored form.
    // Both are nine characters long, since one arrow stands for one separator.
    EXPECT_EQ(editor->QLineEdit::text(), QStringLiteral("File→Save"));
    EXPECT_EQ(editor->string(), QStringLiteral("File") + Esc + QStringLiteral("Save"));
    // "File" fills positions 0 to 3 and the arrow 4, so 5 is the start of Save. The range covers
    // the whole last part, start 5 and length 4, though the cursor stands at its beginning.
    editor->setCursorPosition(5);
    EXPECT_EQ(editor->rangeForUserCompletion(), (KLXTextRange { 5, 4 }));
    // Moving over the arrow counts one character.
    QTest::keyClick(editor, Qt::Key_Left);
    EXPECT_EQ(editor->cursorPosition(), 4);
}

TEST_F(FieldFixture, TypingOpensTheListPreselectingAMatchingCandidate)
{
    KLXTitleTextFieldEditor *editor = begin();
    QTest::keyClicks(editor, QStringLiteral("F"));
    ASSERT_TRUE(editor->isCompletionListVisible());
    EXPECT_EQ(editor->completionPopup()->candidates(), QStringList { QStringLiteral("File") });
    EXPECT_EQ(editor->completionPopup()->currentIndex(), 0);
    // The completion shows inline, the untyped part selected so typing goes on over it.
    EXPECT_EQ(editor->string(), QStringLiteral("File"));
    EXPECT_EQ(editor->selectedText(), QStringLiteral("ile"));
    // The key replaces the selected "ile", leaving "Fi", and the completion fills in "le" again:
    // the string stays the same while the selection shrinks from three characters to two.
    QTest::keyClicks(editor, QStringLiteral("i"));
    EXPECT_EQ(editor->string(), QStringLiteral("File"));
    EXPECT_EQ(editor->selectedText(), QStringLiteral("le"));
}

TEST_F(FieldFixture, ReturnInsertsTheFinalCompletionAndTheDelegateReopensTheNextLevel)
{
    KLXTitleTextFieldEditor *editor = begin();
    QTest::keyClicks(editor, QStringLiteral("F"));
    delegate.calls.clear();
    // With the list open, Return inserts instead of ending the session. The final hook returns
    // File with a separator, and the insertion hook sees it and asks for the next list during this
    // same key press.
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_EQ(delegate.lastFinal, QStringLiteral("File"));
    EXPECT_EQ(delegate.lastMovement, KLXTextMovement::Return);
    // The delegate opened the File menu's list at once, its first item shown inline.
    ASSERT_TRUE(editor->isCompletionListVisible());
    EXPECT_EQ(editor->completionPopup()->candidates(), (QStringList { QStringLiteral("New"), QStringLiteral("Export") }));
    EXPECT_EQ(editor->completionPopup()->currentIndex(), 0);
    EXPECT_EQ(editor->string(), QStringLiteral("File") + Esc + QStringLiteral("New"));
    EXPECT_EQ(editor->QLineEdit::text(), QStringLiteral("File→New"));
    // Nothing has been typed at this level yet, so the whole of New is preview and is selected.
    EXPECT_EQ(editor->selectedText(), QStringLiteral("New"));
    EXPECT_TRUE(field->isEditing());

    // Down moves through the list without a final insertion; a click inserts without hooks.
    delegate.calls.clear();
    // Moving in the list only swaps the preview. Not even the change hook runs, so the candidates
    // are not computed again.
    QTest::keyClick(editor, Qt::Key_Down);
    EXPECT_EQ(editor->string(), QStringLiteral("File") + Esc + QStringLiteral("Export"));
    EXPECT_TRUE(delegate.calls.isEmpty());
    QListView *list = editor->completionPopup()->listView();
    // Item views take mouse events on their viewport, and visualRect() is in viewport coordinates,
    // so the click must go there.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(0, 0)).center());
    EXPECT_EQ(editor->string(), QStringLiteral("File") + Esc + QStringLiteral("New"));
    EXPECT_FALSE(delegate.calls.contains(QStringLiteral("final")));
    EXPECT_FALSE(editor->isCompletionListVisible());
}

TEST_F(FieldFixture, RightArrowKeepsTheTextAndEscapeRestoresWhatWasTyped)
{
    KLXTitleTextFieldEditor *editor = begin();
    QTest::keyClicks(editor, QStringLiteral("F"));
    delegate.calls.clear();
    // Right turns the preview into ordinary text. The final hook is not asked, so File stays
    // without a separator and no further level opens.
    QTest::keyClick(editor, Qt::Key_Right);
    EXPECT_EQ(editor->string(), QStringLiteral("File"));
    EXPECT_FALSE(editor->isCompletionListVisible());
    EXPECT_FALSE(delegate.calls.contains(QStringLiteral("final")));

    // Emptied so that E starts at position 0, where the top-level names are offered.
    editor->setString(QString());
    QTest::keyClicks(editor, QStringLiteral("E"));
    ASSERT_TRUE(editor->isCompletionListVisible());
    // While the list is open, Escape belongs to it: the previewed "dit" goes, the typed E stays
    // and the session continues.
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_EQ(editor->string(), QStringLiteral("E"));
    EXPECT_FALSE(editor->isCompletionListVisible());
    EXPECT_TRUE(field->isEditing());
}

TEST_F(FieldFixture, EndingTellsTheDelegateWithTheTextAndGivesTheEditorBack)
{
    KLXTitleTextFieldEditor *editor = begin();
    editor->setString(QStringLiteral("Edit") + Esc + QStringLiteral("Copy"));
    delegate.calls.clear();
    QTest::keyClick(editor, Qt::Key_Return);
    // Exactly one call: no hook is asked on the way out, and the field holds the new text by the
    // time the delegate hears of the end.
    EXPECT_EQ(delegate.calls, QStringList { QStringLiteral("didEnd:") + QStringLiteral("Edit") + Esc + QStringLiteral("Copy") });
    EXPECT_FALSE(field->isEditing());
    EXPECT_EQ(field->stringValue(), QStringLiteral("Edit") + Esc + QStringLiteral("Copy"));
    // The shared editor goes back to the window as a hidden child instead of being destroyed,
    // ready for the next session.
    EXPECT_EQ(editor->parentWidget(), &window);
    EXPECT_FALSE(editor->isVisible());

    // Escape outside the list cancels: the value stays, the delegate still hears the end.
    editor = begin();
    // No candidate starts with "zz", so no list is open to take the Escape.
    QTest::keyClicks(editor, QStringLiteral("zz"));
    delegate.calls.clear();
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_EQ(field->stringValue(), QStringLiteral("Edit") + Esc + QStringLiteral("Copy"));
    EXPECT_EQ(delegate.calls.size(), 1);
}

TEST_F(FieldFixture, AGenuineArrowTypedIntoATitleIsNoSeparator)
{
    KLXTitleTextFieldEditor *editor = begin();
    delegate.reopenAfterSeparator = false;
    QTest::keyClicks(editor, QStringLiteral("A"));
    // QTest sends typed characters as Latin-1, which has no arrow, so this one goes in as a key
    // event carrying its own text. sendEvent() delivers at once and takes no ownership, so the
    // event can live on the stack.
    QKeyEvent arrow(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QStringLiteral("→"));
    QApplication::sendEvent(editor, &arrow);
    QTest::keyClicks(editor, QStringLiteral("B"));
    // A typed arrow and a separator look alike on screen, but the stored text must keep them
    // apart.
    EXPECT_EQ(editor->string(), QStringLiteral("A→B"));
    EXPECT_FALSE(editor->string().contains(Esc));
}

namespace {

// Relative luminance of an sRGB colour, from 0 for black to 1 for white. Channels are made linear
// before they are weighted, and the weights add up to 1.
double luminance(QColor color)
{
    const auto channel = [](double value) {
        return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}

// The strongest contrast between a drawn text's pixels and the background it lies on.
double strongestContrast(const QString &value, bool selected, QPalette::ColorRole background)
{
    const QPalette palette = QApplication::palette();
    QImage image(240, 28, QImage::Format_RGB32);
    // Filling first means that pixels the cell leaves alone score exactly 1 against the
    // background.
    image.fill(palette.color(background));
    {
        // The inner scope ends the painter before the pixels are read.
        QPainter painter(&image);
        KLXTitleTextFieldCell::drawWithFrame(
            painter, image.rect(), value, palette, selected, QStringLiteral("Menu Title"));
    }
    const double base = luminance(palette.color(background));
    double strongest = 1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const double pixel = luminance(QColor(image.pixel(x, y)));
            // The lighter value goes on top, so the ratio is at least 1 whichever side is darker;
            // white against black gives 1.05 / 0.05 = 21. Antialiased edges score lower than the
            // strokes' full colour, which is why the maximum is kept.
            strongest = std::max(strongest, (std::max(pixel, base) + 0.05) / (std::min(pixel, base) + 0.05));
        }
    }
    return strongest;
}

} // namespace

// The placeholder of an empty title reads on the selection colour (close to the 3:1 of
// large text; the usual placeholder colour gives 2.7 there), and stays fainter than a
// title.
TEST(TitleTextFieldCellTest, ThePlaceholderStaysLegibleOnTheSelectionColour)
{
    // An empty value makes the cell draw the placeholder passed to it; a non-empty one is drawn
    // itself.
    const double selectedPlaceholder = strongestContrast(QString(), true, QPalette::Highlight);
    EXPECT_GE(selectedPlaceholder, 2.95);
    EXPECT_LT(selectedPlaceholder, strongestContrast(QStringLiteral("Close"), true, QPalette::Highlight));
    EXPECT_GE(strongestContrast(QString(), false, QPalette::Base), 2.5);
}

#include "TitleTextFieldTest.moc"
