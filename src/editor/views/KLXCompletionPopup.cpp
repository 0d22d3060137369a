/*
 * Shows completion candidates in a frameless window under a field, sized from the rows and kept on
 * the field's screen. showCandidates() stores the list, fills the model, selects a row and then
 * measures, places and shows the window. The selection lives in the list view's selection model,
 * where currentIndex() reads it and moveSelection() changes it through setCurrentIndex(). A click
 * is only reported by candidateClicked(); the popup itself neither applies the candidate nor
 * closes.
 */
#include "editor/views/KLXCompletionPopup.h"

#include "editor/completion/KLXTitleDisplayText.h"

#include <QListView>
#include <QScreen>
#include <QStringListModel>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {

// Paths in the list show their separators as arrows; the entries keep them.
class CompletionItemDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(std::max(size.height(), option.fontMetrics.height() + 6));
        return size;
    }

protected:
    // The base class uses this option for both painting and size hints, so the arrows are measured
    // as well as drawn. The model's text keeps its separators.
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->text = KLXTitleDisplayText::displayStringForText(option->text);
    }
};

} // namespace

KLXCompletionPopup::KLXCompletionPopup(QWidget *parent)
    : QFrame(parent, Qt::ToolTip | Qt::FramelessWindowHint)
    , m_list(new QListView(this))
    , m_model(new QStringListModel(this))
{
    // Together with the focus policies here and on the list, this leaves activation and the
    // keyboard with the field while the popup is open.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(m_list);
    m_list->setModel(m_model);
    m_list->setItemDelegate(new CompletionItemDelegate(m_list));
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setUniformItemSizes(true);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setTextElideMode(Qt::ElideMiddle);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setMouseTracking(true);
    // The popup's size comes from its rows, not from the list's own minimum.
    m_list->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    m_list->setMinimumSize(0, 0);
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex &index) { Q_EMIT candidateClicked(index.row()); });
}

KLXCompletionPopup::~KLXCompletionPopup() = default;

void KLXCompletionPopup::showCandidates(QWidget *anchor, const QStringList &candidates, int index)
{
    // Both the stored list and the model must be filled before setCurrentIndex(), which checks the
    // range against the one and takes its index from the other.
    m_candidates = candidates;
    m_model->setStringList(candidates);
    setCurrentIndex(index);

    // Only the first rows are measured: typing must stay quick on a list of thousands.
    const QFontMetrics metrics(m_list->font());
    int widest = 0;
    for (qsizetype i = 0; i < std::min<qsizetype>(candidates.size(), 200); ++i)
        widest = std::max(widest, metrics.horizontalAdvance(KLXTitleDisplayText::displayStringForText(candidates.at(i))));
    // An empty list has no row 0 to ask for a height, so the delegate's minimum, font height plus
    // 6, is used.
    const int rowHeight = candidates.isEmpty() ? metrics.height() + 6 : m_list->sizeHintForRow(0);
    const int rows = int(std::min<qsizetype>(candidates.size(), MaximumVisibleRows));
    const int width = std::clamp(widest + 32, anchor ? anchor->width() : 160, 520);
    // The final 2 is the layout's margin of 1 above and below. With 30 candidates and rows of 20
    // pixels, 12 rows give 240 plus the two frames plus 2.
    const int height = rows * rowHeight + 2 * frameWidth() + 2 * m_list->frameWidth() + 2;
    setFixedSize(width, height);
    if (anchor) {
        QPoint below = anchor->mapToGlobal(QPoint(0, anchor->height()));
        if (const QScreen *screen = anchor->screen()) {
            const QRect available = screen->availableGeometry();
            // Without room below, the popup goes above the field, its bottom edge at the field's
            // top.
            if (below.y() + height > available.bottom())
                below.setY(anchor->mapToGlobal(QPoint(0, 0)).y() - height);
            // The inner max keeps the upper bound from falling below the lower one when the popup
            // is wider than the screen, as std::clamp requires.
            below.setX(std::clamp(below.x(), available.left(), std::max(available.left(), available.right() - width)));
        }
        move(below);
    }
    show();
    raise();
}

int KLXCompletionPopup::currentIndex() const
{
    // A view can have a current index that is not selected. That counts as no choice and gives -1.
    const QModelIndex current = m_list->currentIndex();
    return current.isValid() && m_list->selectionModel()->isSelected(current) ? current.row() : -1;
}

void KLXCompletionPopup::setCurrentIndex(int index)
{
    if (index < 0 || index >= m_candidates.size()) {
        m_list->selectionModel()->clear();
        m_list->scrollToTop();
        return;
    }
    const QModelIndex row = m_model->index(index, 0);
    m_list->selectionModel()->setCurrentIndex(row, QItemSelectionModel::ClearAndSelect);
    m_list->scrollTo(row);
}

int KLXCompletionPopup::moveSelection(int delta)
{
    if (m_candidates.isEmpty())
        return -1;
    const int current = currentIndex();
    // With 5 candidates and no selection, a delta of 1 gives row 0 and -1 gives row 4. From row 3
    // a delta of 4 gives 7, which the clamp brings back to 4.
    int next = current < 0 ? (delta > 0 ? 0 : int(m_candidates.size()) - 1) : current + delta;
    next = std::clamp(next, 0, int(m_candidates.size()) - 1);
    setCurrentIndex(next);
    return next;
}
