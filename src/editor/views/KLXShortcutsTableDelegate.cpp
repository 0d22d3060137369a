/*
 * Paints the table's cells directly and creates a widget only for a cell being edited. Painting,
 * editing and warnings all fetch the row object from the client by row index. createEditor() gets
 * its widget from the client; when a title edit ends, the field's signals become commitData and
 * closeEditor, through which the view reaches setModelData() and destroyEditor(). A click on a
 * shortcut cell opens the editor and is then sent on to the recorder inside it. A single warning
 * widget, moved by the event filter, covers the painted sign under the mouse.
 */
#include "editor/views/KLXShortcutsTableDelegate.h"

#include "editor/views/KLXShortcutView.h"
#include "editor/views/KLXShortcutsViewTableCellView.h"
#include "editor/views/KLXTitleTextField.h"
#include "editor/views/KLXWarningView.h"
#include "platform/bundle/Localized.h"
#include "store/KLXKeyloom.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QPainter>

namespace {
constexpr int WarningSize = 18;
constexpr int TextInset = 8;
} // namespace

KLXShortcutsTableDelegate::KLXShortcutsTableDelegate(QAbstractItemView *view, KLXShortcutsTableClient *client)
    : QStyledItemDelegate(view)
    , m_view(view)
    , m_client(client)
    , m_warningView(new KLXWarningView(view->viewport()))
{
    // A child of the viewport, so its geometry shares the coordinates of visualRect() and of the
    // viewport's mouse events.
    m_warningView->hide();
    m_warningView->resize(WarningSize, WarningSize);
    m_warningView->installEventFilter(this);
    // Without tracking, move events arrive only while a button is down, and hovering would never
    // bring up the warning widget.
    view->setMouseTracking(true);
    view->viewport()->installEventFilter(this);
}

int KLXShortcutsTableDelegate::shortcutColumnWidth(const QFontMetrics &metrics)
{
    // Measured with the clear button, while the placeholders are measured without it, just as
    // paint() shows the button only for a row that has a shortcut.
    const int combination = ShortcutRecorder::lookWidthForText(metrics, QStringLiteral("⌃⌥⇧⌘ F12"), true);
    const int placeholders = std::max(
        ShortcutRecorder::lookWidthForText(metrics, ShortcutRecorder::displayTextForValue(std::nullopt), false),
        ShortcutRecorder::lookWidthForText(metrics, KLLocalized(QStringLiteral("Type Shortcut")), false));
    // The look sits 4 px inside the cell on both sides.
    return std::max(combination, placeholders) + 2 * 4;
}

KLXShortcutsTableDelegate::~KLXShortcutsTableDelegate() = default;

QString KLXShortcutsTableDelegate::identifierForColumn(int column)
{
    return column == 0 ? TitleColumn : column == 1 ? ShortcutColumn : QString();
}

int KLXShortcutsTableDelegate::columnWithIdentifier(const QString &identifier)
{
    // The -1 for an unknown identifier can go straight into existingViewAtColumnRow(), which
    // answers null for a negative column.
    return identifier == TitleColumn ? 0 : identifier == ShortcutColumn ? 1 : -1;
}

QWidget *KLXShortcutsTableDelegate::makeViewWithIdentifier(const QString &identifier, QWidget *parent) const
{
    if (identifier == TitleColumn) {
        auto *field = new KLXTitleTextField(parent);
        field->setPlaceholderText(KLLocalized(QStringLiteral("Menu Title")));
        return field;
    }
    if (identifier == ShortcutColumn)
        return new KLXShortcutsViewTableCellView(parent);
    return nullptr;
}

QWidget *KLXShortcutsTableDelegate::existingViewAtColumnRow(int column, int row) const
{
    if (!m_view || !m_view->model() || column < 0)
        return nullptr;
    return m_view->indexWidget(m_view->model()->index(row, column));
}

int KLXShortcutsTableDelegate::rowForView(const QWidget *view) const
{
    // A title field carries the row that createEditor() gave it; other views are located by their
    // place in the table.
    if (const auto *field = qobject_cast<const KLXTitleTextField *>(view))
        return field->row();
    if (!m_view || !view)
        return -1;
    // Climbs to the direct child of the viewport, so a recorder nested inside its cell view is
    // found too. Only that child's geometry is in the coordinates indexAt() expects.
    for (const QWidget *widget = view; widget && widget != m_view; widget = widget->parentWidget()) {
        if (widget->parentWidget() == m_view->viewport())
            return m_view->indexAt(widget->geometry().center()).row();
    }
    return -1;
}

QRect KLXShortcutsTableDelegate::warningRectForRow(int row) const
{
    if (!m_view || !m_view->model())
        return QRect();
    const QRect cell = m_view->visualRect(m_view->model()->index(row, 0));
    // For a 200 by 28 cell at the origin, right() is 199 and the centre y is 13, so the sign
    // starts at (177, 5) and leaves 5 px free to the right, above and below.
    return QRect(cell.right() - WarningSize - 4, cell.center().y() - WarningSize / 2 + 1, WarningSize, WarningSize);
}

void KLXShortcutsTableDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The style draws the item without text or icon, which keeps its selection and hover look; the
    // cell's own content goes on top.
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    background.icon = QIcon();
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

    const auto row = m_client ? m_client->itemAtRow(index.row()) : nullptr;
    if (!row)
        return;
    const bool selected = option.state & QStyle::State_Selected;
    if (index.column() == 0) {
        QRect text = option.rect.adjusted(TextInset, 0, -TextInset, 0);
        if (!row->warningMessage().isEmpty()) {
            const QRect warning = warningRectForRow(index.row());
            // The title ends 4 px before the sign. In a 200 px cell at x 0 its right edge moves
            // from 191 to 173.
            text.setRight(warning.left() - 4);
            style->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, widget)
                .paint(painter, warning.adjusted(2, 2, -2, -2));
        }
        KLXTitleTextFieldCell::drawWithFrame(
            *painter, text, row->displayTitle(), option.palette, selected, KLLocalized(QStringLiteral("Menu Title")));
    } else if (index.column() == 1) {
        // An open recorder paints itself; its row's value must not show beneath it.
        if (m_view && m_view->indexWidget(index))
            return;
        const auto shortcut = row->shortcut();
        ShortcutRecorder::Look look;
        look.text = ShortcutRecorder::displayTextForValue(shortcut);
        look.placeholder = !shortcut;
        look.clearButton = shortcut.has_value();
        look.appearance = ShortcutRecorder::Appearance::TexturedRounded;
        ShortcutRecorder::drawLook(*painter, option.rect.adjusted(4, 2, -4, -2), option.palette, look);
    }
}

QSize KLXShortcutsTableDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // Rows may grow with the font but never drop below RowHeight.
    size.setHeight(std::max(size.height(), RowHeight));
    size.setWidth(index.column() == 1 ? shortcutColumnWidth(option.fontMetrics)
                                      : std::max(size.width(), int(MinimumTitleColumnWidth)));
    return size;
}

QWidget *KLXShortcutsTableDelegate::createEditor(
    QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &index) const
{
    if (!m_client)
        return nullptr;
    // Preparing the editor can run code that changes the rows. The persistent index follows its
    // row through moves and turns invalid on removal, and the shared pointer keeps the row object
    // for the identity check below.
    const QPersistentModelIndex edited(index);
    const auto rowObject = m_client->itemAtRow(index.row());
    if (!rowObject)
        return nullptr;
    // The weak pointer turns null if the widget is deleted before this method returns.
    QPointer<QWidget> view = m_client->tableViewViewForTableColumnRow(
        const_cast<KLXShortcutsTableDelegate *>(this), identifierForColumn(index.column()), index.row(), parent);
    if (!view)
        return nullptr;

    if (auto *field = qobject_cast<KLXTitleTextField *>(view.data())) {
        field->setRow(index.row());
        // The text must be set before editing begins, since setEditorData() leaves a field alone
        // once it is being edited.
        field->setStringValue(rowObject->displayTitle());
        // The view may have let the field go already (its row was removed or the rows
        // were replaced while it edited); then it is no longer the view's to commit or
        // close.
        const auto ownedByView
            = [this, field, edited] { return m_view && edited.isValid() && m_view->indexWidget(edited) == field; };
        // An edit that ends with commit false emits no commitData here, so the row keeps its
        // title. Closing, below, does not depend on that flag.
        connect(field, &KLXTitleTextField::editingWillEnd, this, [this, field, ownedByView](bool commit) {
            if (commit && ownedByView())
                Q_EMIT const_cast<KLXShortcutsTableDelegate *>(this)->commitData(field);
        });
        connect(field, &KLXTitleTextField::editingDidEnd, this, [this, field, ownedByView](bool, KLXTextMovement) {
            if (ownedByView())
                Q_EMIT const_cast<KLXShortcutsTableDelegate *>(this)->closeEditor(field, QAbstractItemDelegate::NoHint);
        });
        // The gates may show alerts; the row must still be there afterwards.
        const bool began = field->beginEditing();
        // Gives up if the field is gone, editing was refused, the row was removed, or another
        // object now stands at its index. Deleting through the weak pointer is harmless when the
        // field is already gone, and null tells the view that no editor opened.
        if (!view || !began || !edited.isValid() || m_client->itemAtRow(edited.row()) != rowObject) {
            delete view.data();
            return nullptr;
        }
    }
    return view;
}

void KLXShortcutsTableDelegate::destroyEditor(QWidget *editor, const QModelIndex &index) const
{
    // Both kinds of editor are wound up before the base class schedules the widget's deletion. A
    // title edit still open at this point ends with false, so it is dropped, not committed.
    if (auto *cell = qobject_cast<KLXShortcutsViewTableCellView *>(editor))
        cell->prepareForReuse();
    if (auto *field = qobject_cast<KLXTitleTextField *>(editor))
        field->endEditing(false);
    QStyledItemDelegate::destroyEditor(editor, index);
}

void KLXShortcutsTableDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    auto *field = qobject_cast<KLXTitleTextField *>(editor);
    // An open edit keeps what the user typed when the row changes underneath.
    if (!field || field->isEditing())
        return;
    if (const auto row = m_client ? m_client->itemAtRow(index.row()) : nullptr)
        field->setStringValue(row->displayTitle());
}

void KLXShortcutsTableDelegate::setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const
{
    // Only title fields are written back here; a recorder cell passes through without effect.
    auto *field = qobject_cast<KLXTitleTextField *>(editor);
    if (!field)
        return;
    const QString value = field->stringValue();
    // The model comes first. If there is none, or it answers false, the title goes directly to the
    // row object, so a true from setData() must mean that the value was taken.
    if (model && model->setData(index, value, Qt::EditRole))
        return;
    if (const auto row = m_client ? m_client->itemAtRow(index.row()) : nullptr)
        row->setDisplayTitle(value);
}

void KLXShortcutsTableDelegate::updateEditorGeometry(
    QWidget *editor, const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // The field reaches 3 px further out on both sides than the painted text area, with 5 px left
    // to the cell's edge. In a 200 by 28 cell it measures 190 by 22.
    if (qobject_cast<KLXTitleTextField *>(editor))
        editor->setGeometry(option.rect.adjusted(TextInset - 3, 3, -TextInset + 3, -3));
    else
        editor->setGeometry(option.rect);
}

bool KLXShortcutsTableDelegate::editorEvent(
    QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option, const QModelIndex &index)
{
    // One click on a row's recorder look opens its recorder and hands it the click.
    if (event->type() == QEvent::MouseButtonPress && index.column() == 1 && m_view) {
        auto *press = static_cast<QMouseEvent *>(event);
        if (press->button() == Qt::LeftButton) {
            QPointer<QAbstractItemView> view = m_view;
            // The press is consumed below, so the row has to be made current and selected here.
            view->selectionModel()->setCurrentIndex(
                index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            // The direct call opens the editor before the next line runs, so its widget can be
            // looked up at once. An editor that is already open is kept and simply gets the click.
            if (!view->indexWidget(index))
                QMetaObject::invokeMethod(view, "edit", Qt::DirectConnection, Q_ARG(QModelIndex, index));
            // Opening an editor runs client code, which may have destroyed the view.
            if (!view)
                return true;
            // Null when the client refused to edit the row; the click then does no more than
            // select it.
            if (auto *cell = qobject_cast<KLXShortcutsViewTableCellView *>(view->indexWidget(index))) {
                if (KLXShortcutView *recorder = cell->shortcutView()) {
                    // The press is in viewport coordinates, while the recorder expects its own.
                    const QPoint at = recorder->mapFrom(view->viewport(), press->position().toPoint());
                    QMouseEvent forwarded(QEvent::MouseButtonPress, at, recorder->mapToGlobal(at), Qt::LeftButton,
                        Qt::LeftButton, press->modifiers());
                    QApplication::sendEvent(recorder, &forwarded);
                }
            }
            // Consumed whether or not an editor opened, so the view does not apply its own edit
            // triggers to the same press.
            return true;
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

bool KLXShortcutsTableDelegate::eventFilter(QObject *watched, QEvent *event)
{
    // The widget lies over the painted sign and would swallow clicks meant for the row. Other
    // events pass through to it, among them those for its tool tip.
    if (watched == m_warningView) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            return forwardWarningViewMouseEvent(static_cast<QMouseEvent *>(event));
        default:
            return false;
        }
    }
    if (m_view && watched == m_view->viewport()) {
        // A leave event has no position to use here, so the cursor is asked instead. Outside the
        // cells that gives no valid index, which lets the widget hide.
        if (event->type() == QEvent::MouseMove)
            updateWarningView(static_cast<QMouseEvent *>(event)->position().toPoint());
        else if (event->type() == QEvent::Leave)
            updateWarningView(m_view->viewport()->mapFromGlobal(QCursor::pos()));
        // The viewport's events are only observed; the view must still receive them.
        return false;
    }
    // The base class watches open editors for the keys and focus changes that commit or close
    // them.
    return QStyledItemDelegate::eventFilter(watched, event);
}

void KLXShortcutsTableDelegate::updateWarningView(const QPoint &position)
{
    if (!m_view || !m_view->model())
        return;
    const QModelIndex index = m_view->indexAt(position);
    const auto row = index.isValid() && m_client ? m_client->itemAtRow(index.row()) : nullptr;
    const bool overWarning = row && !row->warningMessage().isEmpty() && warningRectForRow(index.row()).contains(position);
    if (!overWarning) {
        // Off the sign, the widget stays until the pointer has left its own rectangle as well.
        if (!m_warningView->geometry().contains(position)) {
            m_warningView->hide();
            m_warningRow = -1;
        }
        return;
    }
    // Mouse moves within the same sign change nothing; only a new row or a hidden widget needs
    // placing and a tool tip.
    if (m_warningRow != index.row() || !m_warningView->isVisible()) {
        m_warningRow = index.row();
        m_warningView->setGeometry(warningRectForRow(index.row()));
        m_warningView->setToolTip(row->warningMessage());
        m_warningView->show();
        // Editors are children of the viewport too, so the widget is raised above them.
        m_warningView->raise();
    }
}

bool KLXShortcutsTableDelegate::forwardWarningViewMouseEvent(QMouseEvent *event)
{
    if (!m_view)
        return false;
    QWidget *viewport = m_view->viewport();
    // The position is relative to the warning widget. With the widget at (177, 5), a press at (3,
    // 4) reaches the viewport as (180, 9).
    const QPoint at = m_warningView->mapTo(viewport, event->position().toPoint());
    QMouseEvent forwarded(
        event->type(), at, viewport->mapToGlobal(at), event->button(), event->buttons(), event->modifiers());
    // Sent synchronously, so an event on the stack is enough. Its type is kept, and a double click
    // arrives as one.
    QApplication::sendEvent(viewport, &forwarded);
    // Stops the original event, so the warning widget does not handle the click a second time.
    return true;
}
