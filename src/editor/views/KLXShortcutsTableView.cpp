#include "editor/views/KLXShortcutsTableView.h"

#include "editor/views/KLXTitleTextField.h"

#include <QKeyEvent>
#include <QPointer>

KLXShortcutsTableView::KLXShortcutsTableView(QWidget *parent)
    : QTableView(parent)
{ }

KLXShortcutsTableView::~KLXShortcutsTableView() = default;

QWidget *KLXShortcutsTableView::openEditor(QModelIndex *index) const
{
    if (!model())
        return nullptr;
    // Editors are direct children of the viewport, over the cell they edit; the view
    // names the one it registered through indexWidget.
    const QList<QWidget *> children = viewport()->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget *child : children) {
        if (child->isHidden())
            continue;
        const QModelIndex at = indexAt(child->geometry().center());
        if (at.isValid() && indexWidget(at) == child) {
            if (index)
                *index = at;
            return child;
        }
    }
    return nullptr;
}

void KLXShortcutsTableView::closeOpenEditor(const QModelIndex &keep)
{
    QModelIndex at;
    QWidget *editor = openEditor(&at);
    if (!editor || at == keep)
        return;
    QPointer<QWidget> open(editor);
    // A title being typed ends as when the field loses focus, and closes itself.
    if (auto *field = qobject_cast<KLXTitleTextField *>(editor); field && field->isEditing())
        field->endEditing(true);
    // Through the view, which forgets the editor and leaves its editing state.
    if (open && openEditor() == open)
        closeEditor(open, QAbstractItemDelegate::NoHint);
}

bool KLXShortcutsTableView::edit(const QModelIndex &index, EditTrigger trigger, QEvent *event)
{
    // Only an edit that may open an editor closes the other one; presses and keys that
    // merely pass by (no trigger, or one the table does not edit on) leave it alone.
    const bool opens = trigger == AllEditTriggers || (trigger & editTriggers());
    if (opens && index.isValid() && state() == EditingState)
        closeOpenEditor(index);
    return QTableView::edit(index, trigger, event);
}

void KLXShortcutsTableView::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    // An open recorder that does not record leaves these keys to the table; a title
    // being typed keeps them (it takes Return itself).
    const auto *field = qobject_cast<const KLXTitleTextField *>(openEditor());
    if (plain && !(field && field->isEditing()) && currentIndex().isValid()) {
        switch (key) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_F2: {
            const QModelIndex title = model()->index(currentIndex().row(), 0);
            if (title.isValid() && edit(title, EditKeyPressed, event)) {
                event->accept();
                return;
            }
            break;
        }
        case Qt::Key_Delete:
        case Qt::Key_Backspace:
            event->accept();
            Q_EMIT removeKeyPressed();
            return;
        default:
            break;
        }
    }
    QTableView::keyPressEvent(event);
}

void KLXShortcutsTableView::rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end)
{
    // The base class drops the editors of removed rows without leaving its editing
    // state, after which no cell could be edited again; close them the ordinary way.
    QModelIndex at;
    if (QWidget *editor = openEditor(&at); editor && !parent.isValid() && at.row() >= start && at.row() <= end)
        closeEditor(editor, QAbstractItemDelegate::NoHint);
    QTableView::rowsAboutToBeRemoved(parent, start, end);
}
