#pragma once

#include <QPointer>
#include <QWidget>

class KLXShortcutView;

// The cell of the shortcut column while its row is edited: the row's recorder.
class KLXShortcutsViewTableCellView : public QWidget
{
    Q_OBJECT
public:
    explicit KLXShortcutsViewTableCellView(QWidget *parent = nullptr);
    ~KLXShortcutsViewTableCellView() override;

    KLXShortcutView *shortcutView() const { return m_shortcutView; }
    // Before the cell goes: no callback of this row outlives it.
    void prepareForReuse();

private:
    QPointer<KLXShortcutView> m_shortcutView;
};
