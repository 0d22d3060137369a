#pragma once

#include "editor/views/KLXSourceListTableViewDelegate.h"

#include <QPointer>
#include <QTableView>

// The sidebar's table: it never takes the keyboard focus (clicking still selects), lets
// the window be moved by dragging its empty background when the window allows that,
// asks its delegate which rows may be selected, and hands drags and context menus to the
// delegate first.
class KLXSourceListTableView : public QTableView
{
    Q_OBJECT
public:
    explicit KLXSourceListTableView(QWidget *parent = nullptr);
    ~KLXSourceListTableView() override;

    // The item delegate of the view when it declares the interface, else none.
    KLXSourceListTableViewDelegate *sourceListDelegate() const;
    bool mouseDownCanMoveWindow() const { return true; }
    bool acceptsFirstResponder() const { return false; }

    // A window whose property of this name is true moves when its background is dragged.
    static inline const char *MovableByBackgroundProperty = "movableByWindowBackground";

protected:
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex &index, const QEvent *event) const override;
    void mousePressEvent(QMouseEvent *event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
};
