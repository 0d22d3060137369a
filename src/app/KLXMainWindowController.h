#pragma once

#include "app/windows/KLXWindowController.h"
#include "platform/runtime/DelayedPerformer.h"
#include "platform/ui/ResponderChain.h"

#include <QMainWindow>
#include <QPointer>

class KLXShortcutsViewController;

// The main window, whose content is the editor (the window's next responder, so the
// editor's commands work wherever the focus is in the window). Each time it becomes the
// active window it looks into the request inbox 0.5 s later, the look pushed back by
// every new activation.
class KLXMainWindowController : public QMainWindow, public KLXWindowController, public Responder
{
    Q_OBJECT
public:
    // The scheduler (none: the main one when the window is made) times the inbox look and
    // is handed to the editor.
    explicit KLXMainWindowController(Scheduler *scheduler = nullptr, QWidget *parent = nullptr);
    ~KLXMainWindowController() override;

    KLXShortcutsViewController *shortcutsViewController() const;
    void setShortcutsViewController(KLXShortcutsViewController *controller);

    void checkEditRequests();
    void windowDidBecomeMain();
    void windowDidResignMain();

    static constexpr std::chrono::milliseconds InboxDelay { 500 };

    // Responder: handles nothing itself and hands on to the editor.
    bool respondsToAction(const QString &action) const override;
    void performAction(const QString &action, QObject *sender) override;
    Responder *nextResponder() const override;

protected:
    void windowDidLoad() override;
    QWidget *windowWidget() override { return this; }
    void changeEvent(QEvent *event) override;

private:
    Scheduler &m_scheduler;
    DelayedPerformer m_performer;
    QPointer<KLXShortcutsViewController> m_shortcutsViewController;
};
