/*
 * Joins a top-level QWidget with the load-on-first-use logic of KLXWindowController by handing
 * itself over as the window to show.
 */
#pragma once

#include "app/windows/KLXPreferencesViewController.h"
#include "app/windows/KLXWindowController.h"

#include <QPointer>
#include <QWidget>


// The preferences window: the permissions and their reasons.
class KLXPreferencesWindowController : public QWidget, public KLXWindowController
{
    Q_OBJECT
public:
    explicit KLXPreferencesWindowController(QWidget *parent = nullptr);

    // Null until windowDidLoad() has made the page.
    KLXPreferencesViewController *preferencesViewController() const { return m_preferencesViewController; }

protected:
    void windowDidLoad() override;
    QWidget *windowWidget() override { return this; }

private:
    QPointer<KLXPreferencesViewController> m_preferencesViewController;
};
