/*
 * Builds the permissions page: a title, an explanation, an empty container and a button that opens
 * the privacy settings. The show and hide events drive the appearance hooks: the framework's view
 * is put into the container before the first showing, the shared guide is attached after a showing
 * and detached on hiding. While a guide is attached, its overlay signal switches the button and is
 * passed on as permoraBusyChanged. The static functions start the guidance for one permission
 * without needing an instance of the page.
 */
#include "app/windows/KLXPreferencesViewController.h"

#include "app/windows/KLXVisualEffectView.h"
#include "frameworks/permora/PermoraIdentifiers.h"
#include "frameworks/permora/PermoraViewController.h"
#include "platform/bundle/Localized.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

KLXPreferencesViewController::KLXPreferencesViewController(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("KLXPreferencesViewController"));
    auto *background = new KLXVisualEffectView(this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(background);

    auto *layout = new QVBoxLayout(background);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    auto *title = new QLabel(KLLocalized(QStringLiteral("Permissions")), background);
    QFont font = title->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.2);
    title->setFont(font);
    layout->addWidget(title);
    auto *intro = new QLabel(KLLocalized(QStringLiteral(
        "Keylooms needs these permissions to read the menus of other applications and to save their keyboard shortcuts.")),
        background);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    m_containerView = new QWidget(background);
    m_containerView->setObjectName(QStringLiteral("containerView"));
    m_containerView->setMinimumSize(440, 160);
    // The stretch factor gives spare height to the container, while the texts and the button row
    // keep theirs.
    layout->addWidget(m_containerView, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_openButton = new QPushButton(KLLocalized(QStringLiteral("Open Privacy Settings…")), background);
    connect(m_openButton, &QPushButton::clicked, this, [this] { openPrivacyPreferences(m_openButton); });
    buttons->addWidget(m_openButton);
    layout->addLayout(buttons);
}

// Qt also sends show events when a minimized window is restored. A repeat changes nothing:
// viewWillAppear() returns once the view exists, and setPermora() returns for the guide it already
// holds.
void KLXPreferencesViewController::showEvent(QShowEvent *event)
{
    viewWillAppear();
    QWidget::showEvent(event);
    viewDidAppear();
}

void KLXPreferencesViewController::hideEvent(QHideEvent *event)
{
    viewDidDisappear();
    QWidget::hideEvent(event);
}

void KLXPreferencesViewController::viewWillAppear()
{
    if (m_permoraViewController)
        return;
    auto *controller = new PermoraViewController(m_containerView);
    controller->setRequestedPrivacyCategoryIdentifiers({ PermoraPrivacyFullDiskAccess, PermoraPrivacyAssistive });
    controller->setReasonStrings({
        { PermoraPrivacyFullDiskAccess, KLLocalized(QStringLiteral("Edit keyboard shortcut settings")) },
        { PermoraPrivacyAssistive, KLLocalized(QStringLiteral("Access application menu items for auto-completions")) },
    });
    // The container's layout sizes the view with it, as a flexible width and height would.
    auto *layout = new QVBoxLayout(m_containerView);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(controller->view());
    // Made while the window is being shown, so it is shown by hand.
    controller->view()->show();
    m_permoraViewController = controller;
}

void KLXPreferencesViewController::viewDidAppear()
{
    setPermora(preparedPermora());
}

// This only lets go of the guide; it does not end guidance that is on screen.
void KLXPreferencesViewController::viewDidDisappear()
{
    setPermora(nullptr);
}

void KLXPreferencesViewController::setPermora(Permora *permora)
{
    if (m_permora == permora)
        return;
    // Read before m_permora changes, because permoraBusy() asks the current guide.
    const bool wasBusy = permoraBusy();
    // Without this the former guide would go on switching the button and sending busy signals. For
    // a connection never made it does nothing.
    disconnect(m_busyConnection);
    m_permora = permora;
    if (permora) {
        m_busyConnection = connect(permora, &Permora::isOverlayShownChanged, this, [this](bool shown) {
            m_openButton->setEnabled(!shown);
            emit permoraBusyChanged(shown);
        });
    }
    const bool busy = permoraBusy();
    m_openButton->setEnabled(!busy);
    // Listeners hear only real changes: letting go of a guide whose overlay is shown takes busy
    // from true to false and emits false once, while swapping two idle guides emits nothing.
    if (busy != wasBusy)
        emit permoraBusyChanged(busy);
}

bool KLXPreferencesViewController::permoraBusy() const
{
    // The guarded pointer becomes null if the guide is destroyed, which counts as not busy.
    return m_permora && m_permora->isOverlayShown();
}

void KLXPreferencesViewController::openPrivacyPreferences(QObject *sender)
{
    Q_UNUSED(sender);
    Permora::openPrivacyPreferencesWithAnchor(QString());
}

// The guide is shared, so the stop rules are set again on each call rather than relied on from an
// earlier one.
Permora *KLXPreferencesViewController::preparedPermora()
{
    Permora *permora = Permora::sharedKit();
    permora->setStopOnQuitOfSystemPreferences(true);
    permora->setStopOnDeactivateOfSystemPreferences(true);
    permora->setStopOnActivateOfHostApplication(true);
    return permora;
}

// Going through preparedPermora() sets the stop rules even if no preferences page was ever shown.
void KLXPreferencesViewController::showFullDiskAccessInstructions()
{
    preparedPermora()->askAccessForPanelIdentifier(PermoraPrivacyFullDiskAccess);
}

void KLXPreferencesViewController::showAccessibilityInstructions()
{
    preparedPermora()->askAccessForPanelIdentifier(PermoraPrivacyAssistive);
}
