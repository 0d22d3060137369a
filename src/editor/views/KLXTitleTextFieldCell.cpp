/*
 * Paints a title value, passes on the delegate's consent to editing, and finds the editor widget
 * to edit with. The gates change nothing themselves, so the caller has to act on their answers.
 * The editor is shared through the window: a cell finds or creates it once, then keeps a weak
 * pointer to it.
 */
#include "editor/views/KLXTitleTextFieldCell.h"

#include "editor/completion/KLXTitleDisplayText.h"
#include "editor/views/KLXTitleTextField.h"
#include "editor/views/KLXTitleTextFieldEditor.h"
#include "shared/KVAssociatedObjects.h"

#include <QPainter>
#include <QPalette>

// Lookup and store both pass this object's address, so they must go on using the same object.
const QString KLXTitleTextFieldCell::FieldEditorKey = QStringLiteral("KLXTitleTextFieldCell-fieldEditor");

void KLXTitleTextFieldCell::drawWithFrame(QPainter &painter, const QRect &frame, const QString &value,
    const QPalette &palette, bool selected, const QString &placeholder)
{
    painter.save();
    const bool empty = value.isEmpty();
    const QString shown = empty ? placeholder : KLXTitleDisplayText::displayStringForText(value);
    QColor color = palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    // The placeholder's grey would vanish on the selection colour; there it is the
    // selected text's colour, dimmed.
    if (empty && selected)
        color.setAlphaF(0.85f);
    else if (empty)
        color = palette.color(QPalette::PlaceholderText);
    painter.setPen(color);
    // Elided in the middle, so a long menu path still shows its start and its end.
    painter.drawText(frame, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
        painter.fontMetrics().elidedText(shown, Qt::ElideMiddle, frame.width()));
    painter.restore();
}

bool KLXTitleTextFieldCell::editWithFrame(KLXTitleTextField *field) const
{
    // A null field or one without a delegate counts as consent.
    if (KLXTitleTextFieldDelegate *delegate = field ? field->titleDelegate() : nullptr)
        return delegate->textFieldCanEdit(field);
    return true;
}

bool KLXTitleTextFieldCell::selectWithFrame(KLXTitleTextField *field) const
{
    if (KLXTitleTextFieldDelegate *delegate = field ? field->titleDelegate() : nullptr)
        return delegate->textFieldShouldSelect(field);
    return true;
}

KLXTitleTextFieldEditor *KLXTitleTextFieldCell::customFieldEditor() const
{
    return qobject_cast<KLXTitleTextFieldEditor *>(m_customFieldEditor.data());
}

void KLXTitleTextFieldCell::setCustomFieldEditor(KLXTitleTextFieldEditor *editor)
{
    m_customFieldEditor = editor;
}

KLXTitleTextFieldEditor *KLXTitleTextFieldCell::fieldEditorForView(QWidget *view)
{
    // While this pointer is live, view is not looked at; setCustomFieldEditor(nullptr) makes the
    // next call search the window again.
    if (KLXTitleTextFieldEditor *custom = customFieldEditor())
        return custom;
    QWidget *window = view ? view->window() : nullptr;
    if (!window)
        return nullptr;
    // The window owns its editor (as its child); the association only finds it again.
    auto kept = KVAssociatedObjects::kv_associatedSharedValueForKey<QPointer<KLXTitleTextFieldEditor>>(
        window, &FieldEditorKey);
    KLXTitleTextFieldEditor *editor = kept ? kept->data() : nullptr;
    // The stored QPointer can outlast the editor and then holds null; a new editor takes over the
    // entry.
    if (!editor) {
        editor = new KLXTitleTextFieldEditor(window);
        // A child that was not hidden explicitly would appear when its window is shown.
        editor->hide();
        KVAssociatedObjects::kv_setAssociatedValue(
            window, std::make_shared<QPointer<KLXTitleTextFieldEditor>>(editor), &FieldEditorKey);
    }
    m_customFieldEditor = editor;
    return editor;
}
