#pragma once

#include "app/windows/KLXWindowController.h"
#include "platform/runtime/DelayedPerformer.h"
#include "platform/ui/ResponderChain.h"

#include <QMainWindow>
#include <QPointer>

#include <memory>

class KLXShortcutsViewController;

// The main window, whose content is the editor (the next responder after the window). Each time it becomes the active window
// it looks into the request inbox 0.5 s later, the look pushed back by every new
// activation.
class KLXMainWindowController : public QMainWindow, public KLXWindowController, public Responder
{
    Q_OBJECT
public:
    explicit KLXMainWindowController(Scheduler &scheduler = Scheduler::main(), QWidget *parent = nullptr);
    ~KLXMainWindowController() override;

    KLXShortcutsViewController *shortcutsViewController() const;
    void setShortcutsViewController(KLXShortcutsViewController *controller);

    void checkEditRequests();
    void windowDidBecomeMain();
    void windowDidResignMain();

    static constexpr std::chrono::milliseconds InboxDelay { 500 };

    // Responder: hands actions on to the editor, the window's content controller.
    bool respondsToAction(const QString &action) const override;
    void performAction(const QString &action, QObject *sender) override;
    Responder *nextResponder() const override;

protected:
    void windowDidLoad() override;
    QWidget *windowWidget() override { return this; }
    void changeEvent(QEvent *event) override;

private:
    DelayedPerformer m_performer;
    class EditorResponder;
    Scheduler &m_scheduler;
    QPointer<KLXShortcutsViewController> m_shortcutsViewController;
    std::unique_ptr<EditorResponder> m_editorResponder;
};
