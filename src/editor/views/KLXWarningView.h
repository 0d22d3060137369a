#pragma once

#include <QToolButton>

class Scheduler;

// The warning button of a shortcuts-table row. Its tool tip, the row's warning text,
// shows without delay; every other tool tip of the program keeps its timing.
class KLXWarningView : public QToolButton
{
    Q_OBJECT
public:
    explicit KLXWarningView(QWidget *parent = nullptr);
    ~KLXWarningView() override;

    // The delay before a tool tip of view shows: none for a warning button, unless the
    // delay asked for is 10 s or more.
    static int toolTipDelay(int proposedDelay, const QWidget *view);

    // Tests drive the timing by hand; the main scheduler otherwise.
    void setScheduler(Scheduler *scheduler) { m_scheduler = scheduler; }
    bool isToolTipPending() const { return m_pendingToolTip != 0; }

protected:
    bool event(QEvent *event) override;

private:
    void scheduleToolTip();
    void cancelToolTip();
    Scheduler &scheduler() const;

    Scheduler *m_scheduler = nullptr;
    quint64 m_pendingToolTip = 0;
    bool m_hovered = false;
};
