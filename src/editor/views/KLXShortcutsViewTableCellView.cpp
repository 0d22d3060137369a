/*
 * Wraps one recorder in a thin margin and passes the cell's focus to it.
 */
#include "editor/views/KLXShortcutsViewTableCellView.h"

#include "editor/views/KLXShortcutView.h"

#include <QHBoxLayout>

KLXShortcutsViewTableCellView::KLXShortcutsViewTableCellView(QWidget *parent)
    : QWidget(parent)
    , m_shortcutView(new KLXShortcutView(this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->addWidget(m_shortcutView);
    setFocusProxy(m_shortcutView);
}

KLXShortcutsViewTableCellView::~KLXShortcutsViewTableCellView() = default;

void KLXShortcutsViewTableCellView::prepareForReuse()
{
    // The guarded pointer reads null once the recorder is deleted, so a late call does nothing.
    if (m_shortcutView)
        m_shortcutView->setShortcutValueChange(nullptr);
}
