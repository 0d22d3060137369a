#pragma once

#include "frameworks/permora/Permora.h"
#include "frameworks/permora/PermoraViewController.h"

#include <QPointer>
#include <QPushButton>
#include <QWidget>

// The preferences window's content: the permission framework's view for Full Disk Access
// and Accessibility with the program's reason texts, made at the first appearance.
class KLXPreferencesViewController : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(bool permoraBusy READ permoraBusy NOTIFY permoraBusyChanged)
public:
    explicit KLXPreferencesViewController(QWidget *parent = nullptr);

    QWidget *containerView() const { return m_containerView; }
    PermoraViewController *permoraViewController() const { return m_permoraViewController; }
    Permora *permora() const { return m_permora; }
    void setPermora(Permora *permora);

    // True while the framework's guidance is on screen.
    bool permoraBusy() const;
    void openPrivacyPreferences(QObject *sender);

    void viewWillAppear();
    void viewDidAppear();
    void viewDidDisappear();

    // The shared guide, set to end its guidance when the settings quit or go to the
    // background, or when this program comes forward.
    static Permora *preparedPermora();
    static void showFullDiskAccessInstructions();
    static void showAccessibilityInstructions();

signals:
    void permoraBusyChanged(bool busy);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QPointer<QWidget> m_containerView;
    QPointer<PermoraViewController> m_permoraViewController;
    QPointer<Permora> m_permora;
    QPushButton *m_openButton = nullptr;
    QMetaObject::Connection m_busyConnection;
};
