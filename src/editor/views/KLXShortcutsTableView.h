#pragma once

#include <QTableView>

// The shortcuts table's view. It keeps at most one editor open, so that an editor
// opened on a cell that is not current (a request's recorder, a new row's title) or
// one whose row goes away never leaves the view thinking it still edits; and it reads
// the table's own keys: Enter, Return and F2 edit the current row's title, Delete and
// Backspace ask for the selected rows' removal.
class KLXShortcutsTableView : public QTableView
{
    Q_OBJECT
public:
    explicit KLXShortcutsTableView(QWidget *parent = nullptr);
    ~KLXShortcutsTableView() override;

    // The editor open on a cell of this view, if any, and its cell.
    QWidget *openEditor(QModelIndex *index = nullptr) const;

Q_SIGNALS:
    // Delete or Backspace while no editor has the keyboard.
    void removeKeyPressed();

protected:
    bool edit(const QModelIndex &index, EditTrigger trigger, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end) override;

private:
    void closeOpenEditor(const QModelIndex &keep);
};
