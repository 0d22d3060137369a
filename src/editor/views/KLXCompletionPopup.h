#pragma once

#include <QFrame>
#include <QStringList>

class QListView;
class QStringListModel;

// The completion list under a title field: our own, since a prefix model cannot offer
// candidates for one component inside a path. It never takes the keyboard focus; the
// field editor moves its selection and reads it. Entries keep their separators and show
// each as "→".
class KLXCompletionPopup : public QFrame
{
    Q_OBJECT
public:
    explicit KLXCompletionPopup(QWidget *parent = nullptr);
    ~KLXCompletionPopup() override;

    // Shows the candidates under anchor, the row at index selected (-1: none).
    void showCandidates(QWidget *anchor, const QStringList &candidates, int index);
    const QStringList &candidates() const { return m_candidates; }
    int currentIndex() const;
    void setCurrentIndex(int index);
    // Moves the selection by delta rows, stopping at either end; answers the new row.
    int moveSelection(int delta);
    QListView *listView() const { return m_list; }

    static constexpr int MaximumVisibleRows = 12;

Q_SIGNALS:
    void candidateClicked(int index);

private:
    QListView *m_list;
    QStringListModel *m_model;
    QStringList m_candidates;
};
