#pragma once

#include "backup/KLXShortcutImportItem.h"

#include <QAbstractListModel>
#include <QWidget>

#include <memory>

class QTableView;

// A checkbox list shown inside the import's alerts: one row per item (checkbox, icon,
// name), separators as thin group rows. Ticking a box changes the item's `checked` in
// place, so the caller reads the choice from the same items afterwards.
class KLXShortcutImportSelectionViewController : public QWidget
{
    Q_OBJECT
public:
    using Items = QList<std::shared_ptr<KLXShortcutImportItem>>;

    explicit KLXShortcutImportSelectionViewController(const Items &items, QWidget *parent = nullptr);

    const Items &items() const { return m_items; }
    QTableView *tableView() const { return m_tableView; }

    // The row heights of the list: 9 for a separator, 30 otherwise.
    static constexpr int SeparatorRowHeight = 9;
    static constexpr int RowHeight = 30;

    // Sets the checked flag of the item at row (the checkbox's tag).
    void toggleImportItem(int row, bool on);

private:
    class Model;
    class Delegate;

    Items m_items;
    QTableView *m_tableView = nullptr;
    Model *m_model = nullptr;
};
