/*
 * Builds the welcome page with its two permission rows and keeps each button's text and enabled
 * state in step with PermoraRequestStatusCenter. Showing the page updates the buttons at once and
 * then starts two observations, one of application activation and one of status changes; hiding it
 * ends both. These signals, and a click on the Full Disk Access button, lead to
 * scheduleUpdateAuthorizationButtons(), which folds a burst of triggers into one delayed update.
 */
#include "app/windows/KLXWelcomeViewController.h"

#include "app/windows/KLXPreferencesViewController.h"
#include "app/windows/KLXVisualEffectView.h"
#include "frameworks/permora/PermoraRequestStatusCenter.h"
#include "platform/bundle/Localized.h"
#include "platform/workspace/Workspace.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Scheduling and cancelling must name the same key, or a pending update would not be found and
// withdrawn.
const QString UpdateButtonsKey = QStringLiteral("updateAuthorizationButtons");

QLabel *boldLabel(const QString &text, QWidget *parent, qreal scale = 1.0)
{
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * scale);
    label->setFont(font);
    return label;
}

QLabel *wrappingLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

} // namespace

KLXWelcomeViewController::KLXWelcomeViewController(Scheduler *scheduler, QWidget *parent)
    : QWidget(parent)
    , m_performer(scheduler)
{
    setObjectName(QStringLiteral("KLXWelcomeViewController"));
    // The background fills the whole page, as the outer layout has no margins; the labels and
    // buttons are its children, not the page's.
    auto *background = new KLXVisualEffectView(this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(background);

    auto *layout = new QVBoxLayout(background);
    layout->setContentsMargins(28, 24, 28, 24);
    layout->setSpacing(14);
    layout->addWidget(boldLabel(KLLocalized(QStringLiteral("Welcome to Keylooms")), background, 1.5));
    layout->addWidget(wrappingLabel(KLLocalized(QStringLiteral(
        "Keylooms gives keyboard shortcuts to the menu items of your applications. To do that it needs two permissions.")),
        background));

    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(12);
    grid->setColumnStretch(0, 1);
    // Texts go into the stretching column 0, the button into column 1. The button comes back
    // through the reference parameter, so both rows must be added before the object names and
    // connections below use the pointers.
    auto addRow = [&](int row, const QString &title, const QString &text, QPointer<QPushButton> &button) {
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(boldLabel(title, background));
        texts->addWidget(wrappingLabel(text, background));
        grid->addLayout(texts, row, 0);
        button = new QPushButton(KLLocalized(QStringLiteral("Grant Permission")), background);
        button->setMinimumWidth(160);
        grid->addWidget(button, row, 1, Qt::AlignVCenter);
    };
    addRow(0, KLLocalized(QStringLiteral("Full Disk Access")),
        KLLocalized(QStringLiteral("To save keyboard shortcuts into the settings of other applications.")), m_fdaButton);
    addRow(1, KLLocalized(QStringLiteral("Accessibility")),
        KLLocalized(QStringLiteral("To read the menu items of other applications for auto-completion.")),
        m_accessibilityButton);
    layout->addLayout(grid);
    layout->addStretch(1);

    m_fdaButton->setObjectName(QStringLiteral("fdaButton"));
    m_accessibilityButton->setObjectName(QStringLiteral("accessibilityButton"));
    connect(m_fdaButton, &QPushButton::clicked, this, [this] { requestFdaAuthorization(m_fdaButton); });
    connect(m_accessibilityButton, &QPushButton::clicked, this,
        [this] { requestAccessibilityAuthorization(m_accessibilityButton); });
}

KLXWelcomeViewController::~KLXWelcomeViewController()
{
    // The pending update captures this, so it is withdrawn before the object goes away.
    m_performer.cancelPreviousPerformRequests(this, UpdateButtonsKey);
}

// The buttons are right before the base class handles the event; observing starts only afterwards.
void KLXWelcomeViewController::showEvent(QShowEvent *event)
{
    viewWillAppear();
    QWidget::showEvent(event);
    viewDidAppear();
}

void KLXWelcomeViewController::hideEvent(QHideEvent *event)
{
    viewDidDisappear();
    QWidget::hideEvent(event);
}

void KLXWelcomeViewController::viewWillAppear()
{
    updateAuthorizationButtons();
}

void KLXWelcomeViewController::viewDidAppear()
{
    // Dropping the earlier connection first leaves one connection, not two, when this runs again
    // without a hide in between.
    disconnect(m_activationObservation);
    m_activationObservation = connect(Workspace::sharedWorkspace(), &Workspace::didActivateApplication, this,
        [this] { scheduleUpdateAuthorizationButtons(); });
    // Coming back from the privacy settings, a window of this same process, is no
    // activation; the status centre's change stands in for it.
    disconnect(m_statusObservation);
    m_statusObservation = connect(PermoraRequestStatusCenter::sharedRequestStatusCenter(),
        &PermoraRequestStatusCenter::statusesChanged, this, [this] { scheduleUpdateAuthorizationButtons(); });
}

// Ends the observations only. An update that is already scheduled is not cancelled here.
void KLXWelcomeViewController::viewDidDisappear()
{
    disconnect(m_activationObservation);
    disconnect(m_statusObservation);
}

void KLXWelcomeViewController::scheduleUpdateAuthorizationButtons()
{
    // Cancelling first restarts the delay: with RefreshDelay at 100 ms, triggers at 0, 40 and 80
    // ms give a single update at about 180 ms.
    m_performer.cancelPreviousPerformRequests(this, UpdateButtonsKey);
    m_performer.perform(this, UpdateButtonsKey, RefreshDelay, [this] { updateAuthorizationButtons(); });
}

void KLXWelcomeViewController::updateAuthorizationButtons()
{
    updateAuthorizationButtonForIdentifier(m_fdaButton, PermoraPrivacyFullDiskAccess);
    updateAuthorizationButtonForIdentifier(m_accessibilityButton, PermoraPrivacyAssistive);
}

void KLXWelcomeViewController::updateAuthorizationButtonForIdentifier(QPushButton *button, const QString &identifier)
{
    // The members passed in are QPointers, which turn null when their button is destroyed.
    if (!button)
        return;
    switch (PermoraRequestStatusCenter::sharedRequestStatusCenter()->privacyAuthorizationStatusForIdentifier(identifier)) {
    case PermoraStatusDenied:
    case PermoraStatusNotDetermined:
        button->setText(KLLocalized(QStringLiteral("Grant Permission")));
        button->setEnabled(true);
        break;
    case PermoraStatusGranted:
        button->setText(KLLocalized(QStringLiteral("Permission Granted")));
        button->setEnabled(false);
        break;
    default:
        break; // an unknown status leaves the button as it is
    }
}

void KLXWelcomeViewController::requestFdaAuthorization(QObject *sender)
{
    Q_UNUSED(sender);
    PermoraRequestStatusCenter::sharedRequestStatusCenter()->requestPrivacyAuthorizationForIdentifier(
        PermoraPrivacyFullDiskAccess, false);
    // The click schedules a fresh look at the status by itself, so the update does not depend on a
    // change signal arriving.
    scheduleUpdateAuthorizationButtons();
}

// Only brings up the instructions and schedules nothing; the button changes later, through the
// observations made in viewDidAppear().
void KLXWelcomeViewController::requestAccessibilityAuthorization(QObject *sender)
{
    Q_UNUSED(sender);
    KLXPreferencesViewController::showAccessibilityInstructions();
}
