#pragma once

#include "editor/completion/KLXMenuPathCompletion.h"
#include "editor/completion/KLXTitleDisplayText.h"
#include "editor/views/KLXTitleTextFieldDelegate.h"

#include <QLineEdit>
#include <QPointer>

class KLXCompletionPopup;
class KLXTitleTextField;

// The field editor of the title fields of one window. Its text is the title in stored
// form (ESC between path components) while it shows "→" in their place; completion
// works on the path component around the caret and offers our own list.
class KLXTitleTextFieldEditor : public QLineEdit
{
    Q_OBJECT
public:
    explicit KLXTitleTextFieldEditor(QWidget *parent = nullptr);
    ~KLXTitleTextFieldEditor() override;

    // Starts editing field's text; the field is this editor's delegate until it ends.
    void beginEditing(KLXTitleTextField *field, const QString &text);
    void endEditing();
    KLXTitleTextField *field() const { return m_field; }

    QString string() const { return m_text.text(); }
    void setString(const QString &text);
    // The selection, or the caret as an empty range.
    KLXTextRange selectedRange() const;
    int selectedRangeCount() const { return 1; }
    void setSelectedRange(KLXTextRange range);
    // Replaces the selection with stored-form text (a separator, for instance).
    void insertText(const QString &text);

    // The path component around the caret.
    KLXTextRange rangeForUserCompletion() const;
    // Opens the completion list for the component around the caret, with the field's
    // delegate's candidates; closes it when there are none.
    void complete();
    // Puts a completion in place of the partial range of the text as it was when the
    // list opened. Final insertions end the list; those with a movement other than
    // Other ask the field's delegate first and tell it afterwards; a final one with the
    // right arrow leaves the text as the list left it.
    void insertCompletion(const QString &completion, KLXTextRange range, KLXTextMovement movement, bool isFinal);
    // Runs a command through the field's delegate, then does it when the delegate did not.
    void doCommandBySelector(KLXTextCommand command);

    bool isCompletionListVisible() const;
    // The text the open completion list was made for (the text itself when none is open).
    QString completionBaseText() const { return m_session ? m_session->text : m_text.text(); }
    KLXCompletionPopup *completionPopup() const { return m_popup; }

Q_SIGNALS:
    // The user ended the edit (Return, Tab, focus leaving) or cancelled it (Escape).
    void editingEnded(bool commit, KLXTextMovement movement);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool event(QEvent *event) override;

private:
    struct Session
    {
        QString text; // the text when the list opened
        KLXTextRange range;
    };

    KLXTitleTextFieldDelegate *fieldDelegate() const;
    void showText();
    void closeCompletionList();
    void chooseCandidate(int index, KLXTextMovement movement, bool isFinal);
    void userEdited(const QString &display);

    KLXTitleDisplayText m_text;
    QPointer<KLXTitleTextField> m_field;
    KLXCompletionPopup *m_popup = nullptr;
    std::optional<Session> m_session;
    bool m_editing = false;
};
