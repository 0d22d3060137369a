#pragma once

#include "platform/runtime/DelayedPerformer.h"

#include <QPointer>
#include <QPushButton>
#include <QWidget>

// The welcome window's content: one button per missing permission, titled by its
// status and refreshed 0.1 s after any application becomes active or a permission's
// status changes.
class KLXWelcomeViewController : public QWidget
{
    Q_OBJECT
public:
    explicit KLXWelcomeViewController(Scheduler *scheduler = nullptr, QWidget *parent = nullptr);
    ~KLXWelcomeViewController() override;

    QPushButton *fdaButton() const { return m_fdaButton; }
    QPushButton *accessibilityButton() const { return m_accessibilityButton; }

    void viewWillAppear();
    void viewDidAppear();
    void viewDidDisappear();

    // Asks for a refresh after RefreshDelay, counted anew from the latest call;
    // updateAuthorizationButtons() does the same work at once.
    void scheduleUpdateAuthorizationButtons();
    void updateAuthorizationButtons();
    // Static because it needs only the button and the identifier, no state of the page.
    static void updateAuthorizationButtonForIdentifier(QPushButton *button, const QString &identifier);

    void requestFdaAuthorization(QObject *sender);
    void requestAccessibilityAuthorization(QObject *sender);

    // Long enough to gather activations that follow each other closely into one refresh.
    static constexpr std::chrono::milliseconds RefreshDelay { 100 };

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    DelayedPerformer m_performer;
    QPointer<QPushButton> m_fdaButton;
    QPointer<QPushButton> m_accessibilityButton;
    QMetaObject::Connection m_activationObservation;
    QMetaObject::Connection m_statusObservation;
};
