/*
 * Builds a window with one checkbox per known permission and keeps each in step with the status
 * centre. A click is stored as the user's decision in the centre, whose statusesChanged signal
 * then leads back to refresh, which sets the checkboxes and notes again. A guidance label above
 * the rows is filled from the panel last shown, so showPanel records the panel before it turns the
 * guidance on.
 */
#include "frameworks/permora/PermoraPrivacySettingsWindow.h"

#include "frameworks/permora/PermoraIdentifiers.h"
#include "frameworks/permora/PermoraRequestStatusCenter.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

PermoraPrivacySettingsWindow::PermoraPrivacySettingsWindow(QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    setWindowTitle(tr("Privacy & Security"));
    auto *layout = new QVBoxLayout(this);
    m_guidance = new QLabel(this);
    m_guidance->setWordWrap(true);
    m_guidance->setFrameShape(QFrame::StyledPanel);
    m_guidance->hide();
    layout->addWidget(m_guidance);

    PermoraRequestStatusCenter *center = PermoraRequestStatusCenter::sharedRequestStatusCenter();
    for (const QString &identifier : { PermoraPrivacyFullDiskAccess, PermoraPrivacyAssistive }) {
        // The name goes into rich text, so it is escaped; an unknown identifier would come back
        // from nameForIdentifier unchanged.
        auto *title = new QLabel(QStringLiteral("<b>%1</b>").arg(nameForIdentifier(identifier).toHtmlEscaped()), this);
        auto *toggle = new QCheckBox(QCoreApplication::applicationName(), this);
        toggle->setObjectName(identifier);
        auto *note = new QLabel(this);
        note->setWordWrap(true);
        layout->addWidget(title);
        layout->addWidget(toggle);
        layout->addWidget(note);
        m_switches.insert(identifier, toggle);
        m_notes.insert(identifier, note);
        // clicked fires for the user's own action and not for setChecked, so refresh can set the
        // switches without writing decisions back and starting a loop.
        connect(toggle, &QCheckBox::clicked, this, [center, identifier](bool on) {
            center->setUserDecision(identifier,
                on ? PermoraRequestStatusCenter::Decision::Granted : PermoraRequestStatusCenter::Decision::Denied);
        });
    }
    layout->addStretch();
    connect(center, &PermoraRequestStatusCenter::statusesChanged, this, &PermoraPrivacySettingsWindow::refresh);
    refresh();
}

QString PermoraPrivacySettingsWindow::nameForIdentifier(const QString &identifier)
{
    if (identifier == PermoraPrivacyFullDiskAccess)
        return tr("Full Disk Access");
    if (identifier == PermoraPrivacyAssistive)
        return tr("Accessibility");
    // An identifier without a name of its own is shown as it is, so the result is empty only for
    // an empty identifier.
    return identifier;
}

void PermoraPrivacySettingsWindow::refresh()
{
    PermoraRequestStatusCenter *center = PermoraRequestStatusCenter::sharedRequestStatusCenter();
    for (auto it = m_switches.constBegin(); it != m_switches.constEnd(); ++it) {
        const bool available = center->isAvailable(it.key());
        it.value()->setEnabled(available);
        // A permission that is available but has no stored decision counts as granted, so its
        // switch starts out on.
        it.value()->setChecked(center->privacyAuthorizationStatusForIdentifier(it.key()) == PermoraStatusGranted);
        m_notes.value(it.key())->setText(available ? QString() : tr("Not available for this account."));
    }
}

void PermoraPrivacySettingsWindow::showPanel(const QString &identifier, bool guidance)
{
    // Must come before setGuidanceShown, which reads m_panel for the permission's name.
    m_panel = identifier;
    refresh();
    setGuidanceShown(guidance);
    show();
    raise();
    activateWindow();
    // An identifier without a row yields a null pointer here; the window still opens, with no
    // switch focused.
    if (QCheckBox *toggle = m_switches.value(identifier))
        toggle->setFocus();
}

void PermoraPrivacySettingsWindow::setGuidanceShown(bool shown)
{
    if (shown) {
        // Passing both texts to one arg call fills them in a single pass, so a "%2" inside the
        // program's name would not be replaced.
        m_guidance->setText(tr("Turn on %1 under %2 to allow access.")
                                .arg(QCoreApplication::applicationName(), nameForIdentifier(m_panel)));
    }
    m_guidance->setVisible(shown);
}

bool PermoraPrivacySettingsWindow::isGuidanceShown() const
{
    // isHidden tells whether the label itself was hidden, so the answer stays true while the
    // guidance is on but the window is not visible.
    return !m_guidance->isHidden();
}

void PermoraPrivacySettingsWindow::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    emit closed();
}
