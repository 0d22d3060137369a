/*
 * Keeps the title in stored form in m_text and mirrors its display form in the line edit. A key
 * goes first to an open completion list, then to the commands the delegate may take over, and last
 * to QLineEdit, whose textEdited signal leads back to userEdited() and the stored text. Opening a
 * list freezes the text and the partial range in m_session, and candidates are inserted against
 * that copy. Return, Tab, Escape and lost focus only emit editingEnded; the editor counts as
 * editing until endEditing() is called.
 */
#include "editor/views/KLXTitleTextFieldEditor.h"

#include "editor/views/KLXCompletionPopup.h"
#include "editor/views/KLXTitleTextField.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>

KLXTitleTextFieldEditor::KLXTitleTextFieldEditor(QWidget *parent)
    : QLineEdit(parent)
    , m_popup(new KLXCompletionPopup(this))
{
    setFrame(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    // textEdited reports the user's edits but not setText, so showText() does not loop back into
    // userEdited().
    connect(this, &QLineEdit::textEdited, this, &KLXTitleTextFieldEditor::userEdited);
    connect(m_popup, &KLXCompletionPopup::candidateClicked, this,
        [this](int index) { chooseCandidate(index, KLXTextMovement::Other, true); });
}

KLXTitleTextFieldEditor::~KLXTitleTextFieldEditor() = default;

void KLXTitleTextFieldEditor::beginEditing(KLXTitleTextField *field, const QString &text)
{
    m_field = field;
    m_editing = true;
    m_session.reset();
    setString(text);
    selectAll();
}

void KLXTitleTextFieldEditor::endEditing()
{
    // With the list closed and m_editing cleared, a focus loss that follows, such as from hiding
    // the editor, no longer emits editingEnded.
    closeCompletionList();
    m_editing = false;
    m_field = nullptr;
}

KLXTitleTextFieldDelegate *KLXTitleTextFieldEditor::fieldDelegate() const
{
    return m_field ? m_field->titleDelegate() : nullptr;
}

void KLXTitleTextFieldEditor::setString(const QString &text)
{
    m_text.setText(text);
    showText();
}

// Leaves a matching line edit alone, because setText would also drop the selection and the undo
// history.
void KLXTitleTextFieldEditor::showText()
{
    // setText moves the caret to the end; callers place it afterwards.
    if (QLineEdit::text() != m_text.displayText())
        QLineEdit::setText(m_text.displayText());
}

KLXTextRange KLXTitleTextFieldEditor::selectedRange() const
{
    if (hasSelectedText())
        return KLXTextRange { selectionStart(), selectionLength() };
    return KLXTextRange { cursorPosition(), 0 };
}

void KLXTitleTextFieldEditor::setSelectedRange(KLXTextRange range)
{
    if (range.length > 0)
        setSelection(int(range.location), int(range.length));
    else
        setCursorPosition(int(range.location));
}

void KLXTitleTextFieldEditor::insertText(const QString &text)
{
    const KLXTextRange selection = selectedRange();
    // Positions in the line edit are used directly as positions in the stored text, which relies
    // on a separator and its arrow each taking one character.
    m_text.replace(selection.location, selection.length, text);
    showText();
    setCursorPosition(int(selection.location + text.size()));
}

KLXTextRange KLXTitleTextFieldEditor::rangeForUserCompletion() const
{
    const KLXTextRange selection = selectedRange();
    return KLXMenuPathCompletion::rangeForUserCompletion(m_text.text(), selection);
}

void KLXTitleTextFieldEditor::complete()
{
    KLXTitleTextFieldDelegate *delegate = fieldDelegate();
    const KLXTextRange range = rangeForUserCompletion();
    int index = -1;
    // The delegate runs foreign code that may destroy this editor, so members are touched again
    // only after the check below.
    QPointer<KLXTitleTextFieldEditor> self(this);
    const auto candidates = delegate ? delegate->controlTextViewCompletions(m_field, this, range, &index) : std::nullopt;
    if (!self)
        return;
    if (!candidates || candidates->isEmpty()) {
        closeCompletionList();
        return;
    }
    // The session must exist before the preselected candidate goes in, since insertCompletion()
    // takes its base text from it.
    m_session = Session { m_text.text(), range };
    m_popup->showCandidates(this, *candidates, index);
    // The preselected candidate is only a proposal: it is not final, so the list stays open and
    // the delegate's completion hooks are not called.
    if (index >= 0 && index < candidates->size())
        insertCompletion(candidates->at(index), range, KLXTextMovement::Other, false);
}

bool KLXTitleTextFieldEditor::isCompletionListVisible() const
{
    return m_popup->isVisible();
}

void KLXTitleTextFieldEditor::closeCompletionList()
{
    m_session.reset();
    m_popup->hide();
}

void KLXTitleTextFieldEditor::chooseCandidate(int index, KLXTextMovement movement, bool isFinal)
{
    // An index of -1 (no row) or a choice that arrives after the session ended changes nothing.
    if (!m_session || index < 0 || index >= m_popup->candidates().size())
        return;
    insertCompletion(m_popup->candidates().at(index), m_session->range, movement, isFinal);
}

void KLXTitleTextFieldEditor::insertCompletion(
    const QString &completion, KLXTextRange range, KLXTextMovement movement, bool isFinal)
{
    // The list has already put its current candidate into the text, so accepting it with Right
    // only removes the selection. The caret goes to the end of the whole text, not just of the
    // completed component.
    if (isFinal && movement == KLXTextMovement::Right) {
        closeCompletionList();
        setCursorPosition(int(m_text.text().size()));
        return;
    }
    // Clicks and passing selections in the list skip the delegate; only a final choice made with a
    // movement key reaches it.
    const bool hooks = isFinal && movement != KLXTextMovement::Other;
    QString inserted = completion;
    QPointer<KLXTitleTextFieldEditor> self(this);
    // Remembered here because the delegate may end editing, which clears m_field before the second
    // hook is due.
    QPointer<KLXTitleTextField> field(m_field);
    if (hooks) {
        if (KLXTitleTextFieldDelegate *delegate = fieldDelegate())
            inserted = delegate->textFieldFinalCompletionForCompletion(m_field, inserted, range, movement);
        if (!self)
            return;
    }

    // Every insertion of one list replaces the partial range of the text it opened on.
    const QString base = m_session ? m_session->text : m_text.text();
    // A range reaching past the base text is cut to fit it, so the result is at worst an insertion
    // at the end.
    const qsizetype location = std::clamp<qsizetype>(range.location, 0, base.size());
    const qsizetype end = std::clamp<qsizetype>(range.end(), location, base.size());
    // For "File", a separator and "Op", the partial range is location 5, length 2. Inserting
    // "Open" keeps the first 5 characters, drops the "Op" and ends at 9. Text after the range is
    // kept.
    m_text.setText(base.left(location) + inserted + base.mid(end));
    showText();
    const qsizetype insertedEnd = location + inserted.size();
    if (isFinal) {
        closeCompletionList();
        setCursorPosition(int(insertedEnd));
    } else {
        // The part the user did not type stays selected, so typing goes on over it.
        const qsizetype typed = std::min<qsizetype>(end - location, inserted.size());
        // The length is zero or negative, so the selection runs backwards and the caret stays
        // where typing stopped. In the example above typed is 2 and the call is setSelection(9,
        // -2): "en" is selected and the caret is at 7. A completion no longer than the typed part
        // selects nothing.
        setSelection(int(insertedEnd), int(location + typed - insertedEnd));
    }

    // Told last, when the text and caret are in place, so the delegate can change the text or open
    // another list from here.
    if (hooks && field) {
        if (KLXTitleTextFieldDelegate *delegate = field->titleDelegate())
            delegate->textFieldDidInsertCompletion(field, inserted, this);
    }
}

void KLXTitleTextFieldEditor::doCommandBySelector(KLXTextCommand command)
{
    // Delegate code runs here and again during the deletion below, and either may destroy the
    // editor.
    QPointer<KLXTitleTextFieldEditor> self(this);
    if (KLXTitleTextFieldDelegate *delegate = fieldDelegate()) {
        if (delegate->controlTextViewDoCommandBySelector(m_field, this, command))
            return;
        if (!self)
            return;
    }
    switch (command) {
    case KLXTextCommand::DeleteBackward:
        backspace();
        // Normally textEdited has already carried the deletion to userEdited() and both texts
        // agree. Calling it only when they differ keeps the delegate from hearing of one deletion
        // twice.
        if (self && QLineEdit::text() != m_text.displayText())
            userEdited(QLineEdit::text());
        break;
    case KLXTextCommand::InsertTab:
        // No tab character is inserted; the command ends the edit and takes the text.
        Q_EMIT editingEnded(true, KLXTextMovement::Tab);
        break;
    case KLXTextCommand::Complete:
        complete();
        break;
    }
}

void KLXTitleTextFieldEditor::userEdited(const QString &display)
{
    // A typed character ends the list; the delegate opens a fresh one if it wants.
    closeCompletionList();
    m_text.applyDisplayEdit(display, cursorPosition());
    if (m_text.displayText() != display) {
        // A pasted ESC is a separator and shows as an arrow.
        const int cursor = cursorPosition();
        // Rewriting the line edit sends the caret to the end, so the position read above is
        // restored afterwards.
        showText();
        setCursorPosition(cursor);
    }
    QPointer<KLXTitleTextFieldEditor> self(this);
    if (KLXTitleTextFieldDelegate *delegate = fieldDelegate())
        delegate->controlTextDidChange(m_field, this);
}

bool KLXTitleTextFieldEditor::event(QEvent *event)
{
    // Tab belongs to the editor, not to the focus chain.
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            keyPressEvent(key);
            return true;
        }
    }
    // Accepting the override makes Qt deliver the key as a normal key press instead of firing a
    // shortcut. Escape is claimed at all times, Up and Down only while the list is open.
    if (event->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Escape || (isCompletionListVisible() && (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down))) {
            event->accept();
            return true;
        }
    }
    return QLineEdit::event(event);
}

void KLXTitleTextFieldEditor::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    // Keypad keys carry an extra modifier, which would make the exact comparisons below fail for
    // them.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    // Cases that return have used the key up. Those that break, like keys not listed, go on to the
    // ordinary handling below, so typing and Backspace work with the list open.
    if (isCompletionListVisible()) {
        const int current = m_popup->currentIndex();
        switch (key) {
        case Qt::Key_Up:
        case Qt::Key_Down: {
            // Moving also rewrites the text with the new row's candidate, still replacing the
            // range the list opened on and not the previous candidate.
            const int row = m_popup->moveSelection(key == Qt::Key_Up ? -1 : 1);
            chooseCandidate(row, key == Qt::Key_Up ? KLXTextMovement::Up : KLXTextMovement::Down, false);
            return;
        }
        case Qt::Key_PageUp:
        case Qt::Key_PageDown: {
            // One row less than a full page, so a row from the old page stays in view for
            // orientation.
            const int step = KLXCompletionPopup::MaximumVisibleRows - 1;
            const int row = m_popup->moveSelection(key == Qt::Key_PageUp ? -step : step);
            chooseCandidate(row, KLXTextMovement::Other, false);
            return;
        }
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // With a row selected, Return accepts it and editing goes on; without one it closes
            // the list and then ends the edit.
            if (current >= 0) {
                chooseCandidate(current, KLXTextMovement::Return, true);
                return;
            }
            closeCompletionList();
            break;
        case Qt::Key_Tab:
            // The first Tab accepts the selected row; another one, with the list gone, leaves the
            // field.
            if (current >= 0) {
                chooseCandidate(current, KLXTextMovement::Tab, true);
                return;
            }
            closeCompletionList();
            break;
        case Qt::Key_Right:
            if (current >= 0) {
                chooseCandidate(current, KLXTextMovement::Right, true);
                return;
            }
            closeCompletionList();
            break;
        case Qt::Key_Left:
            // Unlike Right, this inserts the candidate anew through the delegate's hooks and
            // leaves the caret just behind it.
            if (current >= 0) {
                chooseCandidate(current, KLXTextMovement::Left, true);
                return;
            }
            closeCompletionList();
            break;
        case Qt::Key_Escape: {
            // Back to what was typed; the delegate is not asked, so Escape never reopens
            // the list by adding a separator.
            const Session session = *m_session;
            // Closing resets m_session, which is why it was copied first.
            closeCompletionList();
            m_text.setText(session.text);
            showText();
            setCursorPosition(int(session.range.end()));
            return;
        }
        default:
            break;
        }
    }

    // Only the plain key is offered to the delegate; Backspace with Ctrl, for instance, is left to
    // QLineEdit.
    if (key == Qt::Key_Backspace && modifiers == Qt::NoModifier) {
        doCommandBySelector(KLXTextCommand::DeleteBackward);
        return;
    }
    if (key == Qt::Key_Tab && modifiers == Qt::NoModifier) {
        doCommandBySelector(KLXTextCommand::InsertTab);
        return;
    }
    // Backward tabbing ends the edit without asking the delegate, and the movement tells listeners
    // the direction.
    if (key == Qt::Key_Backtab) {
        Q_EMIT editingEnded(true, KLXTextMovement::Backtab);
        return;
    }
    // Must stay ahead of the plain Escape test, which ignores modifiers and would cancel the edit
    // on Alt+Escape.
    if ((key == Qt::Key_Space && modifiers == Qt::ControlModifier) || (key == Qt::Key_Escape && modifiers == Qt::AltModifier)) {
        doCommandBySelector(KLXTextCommand::Complete);
        return;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        Q_EMIT editingEnded(true, KLXTextMovement::Return);
        return;
    }
    if (key == Qt::Key_Escape) {
        Q_EMIT editingEnded(false, KLXTextMovement::Cancel);
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void KLXTitleTextFieldEditor::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    // Opening a popup or switching to another window does not end the edit; other ways of losing
    // the focus commit it.
    if (!m_editing || event->reason() == Qt::PopupFocusReason || event->reason() == Qt::ActiveWindowFocusReason)
        return;
    closeCompletionList();
    Q_EMIT editingEnded(true, KLXTextMovement::Other);
}
