/*
 * Declares the top-level window around the welcome page, joining QWidget with the
 * load-on-first-use of KLXWindowController.
 */
#pragma once

#include "app/windows/KLXWelcomeViewController.h"
#include "app/windows/KLXWindowController.h"
#include "platform/runtime/Scheduler.h"

#include <QPointer>
#include <QWidget>


// The welcome window, shown at launch while a permission is missing.
class KLXWelcomeWindowController : public QWidget, public KLXWindowController
{
    Q_OBJECT
public:
    explicit KLXWelcomeWindowController(Scheduler *scheduler = nullptr, QWidget *parent = nullptr);

    // Null until the window has loaded.
    KLXWelcomeViewController *welcomeViewController() const { return m_welcomeViewController; }

protected:
    void windowDidLoad() override;
    QWidget *windowWidget() override { return this; }

private:
    // Held by reference, so the scheduler must outlive this window.
    Scheduler &m_scheduler;
    QPointer<KLXWelcomeViewController> m_welcomeViewController;
};
