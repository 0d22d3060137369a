#pragma once

#include "editor/completion/KLXMenuPathCompletion.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class KLXTitleTextField;
class KLXTitleTextFieldEditor;

// How a completion was chosen from the list.
enum class KLXTextMovement {
    Other = 0, // a click, or a completion inserted in code
    Return = 0x10,
    Tab = 0x11,
    Backtab = 0x12,
    Left = 0x13,
    Right = 0x14,
    Up = 0x15,
    Down = 0x16,
    Cancel = 0x17,
};

// Editing commands the field editor offers its field's delegate before it performs them.
enum class KLXTextCommand { DeleteBackward, InsertTab, Complete };

// What a title field asks and tells its delegate. Every question is optional: the
// defaults answer as if the delegate did not respond to it, which leaves the field's
// behaviour unchanged. The delegate is a QObject declaring this interface (Q_INTERFACES).
class KLXTitleTextFieldDelegate
{
public:
    virtual ~KLXTitleTextFieldDelegate() = default;

    // Before the field starts editing, and before it selects its text for editing.
    virtual bool textFieldCanEdit(KLXTitleTextField *) { return true; }
    virtual bool textFieldShouldSelect(KLXTitleTextField *) { return true; }
    // Before a final completion chosen with a movement is inserted: the string to insert.
    virtual QString textFieldFinalCompletionForCompletion(
        KLXTitleTextField *, const QString &completion, KLXTextRange, KLXTextMovement)
    {
        return completion;
    }
    virtual void textFieldDidInsertCompletion(KLXTitleTextField *, const QString &, KLXTitleTextFieldEditor *) { }

    // The completion candidates for the partial range of the editor's text; index
    // receives the candidate to preselect (-1: none). None: no list.
    virtual std::optional<QStringList> controlTextViewCompletions(
        KLXTitleTextField *, KLXTitleTextFieldEditor *, KLXTextRange, int *index)
    {
        if (index)
            *index = -1;
        return std::nullopt;
    }
    // The user changed the text.
    virtual void controlTextDidChange(KLXTitleTextField *, KLXTitleTextFieldEditor *) { }
    // true: the delegate handled the command and the editor does nothing more.
    virtual bool controlTextViewDoCommandBySelector(KLXTitleTextField *, KLXTitleTextFieldEditor *, KLXTextCommand)
    {
        return false;
    }
    virtual void controlTextDidEndEditing(KLXTitleTextField *) { }
};
#define KLXTitleTextFieldDelegate_iid "com.korvane.Keylooms.KLXTitleTextFieldDelegate"
Q_DECLARE_INTERFACE(KLXTitleTextFieldDelegate, KLXTitleTextFieldDelegate_iid)
