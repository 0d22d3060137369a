/*
 * Shows a title as painted text and borrows a text editor from the window while the title is being
 * edited. beginEditing asks the cell for permission, takes the editor from any other field holding
 * it and lays it over the whole field. finish stores or drops the text, hands the editor back and
 * then tells listeners and the delegate. Those callbacks may delete the field, so a guarded
 * pointer is checked after them.
 */
#include "editor/views/KLXTitleTextField.h"

#include "editor/views/KLXTitleTextFieldEditor.h"

#include <QPainter>

KLXTitleTextField::KLXTitleTextField(QWidget *parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
}

KLXTitleTextField::~KLXTitleTextField()
{
    // Gives the editor back before Qt deletes the field's children, or the borrowed editor would
    // be destroyed along with the field.
    detachEditor();
}

bool KLXTitleTextField::isEditing() const
{
    return m_editor != nullptr;
}

KLXTitleTextFieldEditor *KLXTitleTextField::currentEditor() const
{
    return m_editor;
}

KLXTitleTextFieldDelegate *KLXTitleTextField::titleDelegate() const
{
    return qobject_cast<KLXTitleTextFieldDelegate *>(m_delegate.data());
}

QString KLXTitleTextField::stringValue() const
{
    // During an edit this is the text typed so far, which is not yet in m_value.
    return m_editor ? m_editor->string() : m_value;
}

void KLXTitleTextField::setStringValue(const QString &value)
{
    m_value = value;
    if (m_editor)
        m_editor->setString(value);
    update();
}

void KLXTitleTextField::setPlaceholderText(const QString &text)
{
    m_placeholder = text;
    if (m_editor)
        m_editor->setPlaceholderText(text);
    update();
}

bool KLXTitleTextField::beginEditing()
{
    if (m_editor)
        return true;
    QPointer<KLXTitleTextField> self(this);
    // Both gates run whatever the first answers.
    const bool canEdit = m_cell.editWithFrame(this);
    if (!self)
        return false;
    const bool shouldSelect = m_cell.selectWithFrame(this);
    if (!self || !canEdit || !shouldSelect)
        return false;

    KLXTitleTextFieldEditor *editor = m_cell.fieldEditorForView(this);
    if (!editor)
        return false;
    // A field of another window may still hold it.
    if (auto *holder = editor->field(); holder && holder != this)
        holder->endEditing(true);
    m_editor = editor;
    editor->setParent(this);
    editor->setGeometry(rect());
    editor->setPlaceholderText(m_placeholder);
    editor->setFont(font());
    editor->beginEditing(this, m_value);
    // Connected after the editor has been loaded, so nothing it emits while starting can end this
    // edit.
    connect(editor, &KLXTitleTextFieldEditor::editingEnded, this, &KLXTitleTextField::finish);
    editor->show();
    setFocusProxy(editor);
    editor->setFocus(Qt::OtherFocusReason);
    return true;
}

void KLXTitleTextField::endEditing(bool commit)
{
    finish(commit, KLXTextMovement::Other);
}

void KLXTitleTextField::finish(bool commit, KLXTextMovement movement)
{
    // m_ending stays set until the delegate has been told, so a nested call from one of those
    // callbacks returns here.
    if (!m_editor || m_ending)
        return;
    m_ending = true;
    QPointer<KLXTitleTextField> self(this);
    // Must be read before detachEditor lets go of the editor; without commit the old value stays.
    if (commit)
        m_value = m_editor->string();
    detachEditor();
    Q_EMIT editingWillEnd(commit, movement);
    if (!self)
        return;
    if (KLXTitleTextFieldDelegate *delegate = titleDelegate())
        delegate->controlTextDidEndEditing(this);
    if (!self)
        return;
    m_ending = false;
    update();
    Q_EMIT editingDidEnd(commit, movement);
}

void KLXTitleTextField::detachEditor()
{
    KLXTitleTextFieldEditor *editor = m_editor;
    if (!editor)
        return;
    // Cleared and disconnected before the editor is told to end, so a signal it sends while
    // closing cannot come back into finish.
    m_editor = nullptr;
    disconnect(editor, nullptr, this, nullptr);
    setFocusProxy(nullptr);
    editor->endEditing();
    editor->hide();
    // Back to the window, which keeps it for the next title field.
    if (QWidget *window = this->window(); window != this)
        editor->setParent(window);
}

void KLXTitleTextField::paintEvent(QPaintEvent *)
{
    // The editor covers the whole field, so painting the old value would be wasted.
    if (m_editor)
        return;
    QPainter painter(this);
    KLXTitleTextFieldCell::drawWithFrame(painter, rect().adjusted(2, 0, -2, 0), m_value, palette(), false, m_placeholder);
}

void KLXTitleTextField::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_editor)
        m_editor->setGeometry(rect());
}
