/*
 * One window that moves through the stages of an update by showing, hiding and disabling the same
 * widgets. showOffer() brings back the initial state and keeps the caller's reply; a button or the
 * closing of the window goes through answer(), which uses that reply up. Install leaves the window
 * open for showProgress(), showInstalling() and showFailure(), none of which touches m_reply.
 */
#include "VLUpdateWindow.h"

#include "platform/bundle/Localized.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

VLUpdateWindow::VLUpdateWindow(QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    setWindowTitle(KLLocalized(QStringLiteral("Software Update")));
    setObjectName(QStringLiteral("VLUpdateWindow"));

    m_headline = new QLabel(this);
    QFont bold = m_headline->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.15);
    m_headline->setFont(bold);
    m_informative = new QLabel(this);
    m_informative->setWordWrap(true);
    m_notesLabel = new QLabel(KLLocalized(QStringLiteral("Release Notes:")), this);
    m_notes = new QPlainTextEdit(this);
    m_notes->setReadOnly(true);
    m_notes->setMinimumSize(420, 180);
    m_status = new QLabel(this);
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_status->hide();
    m_progress = new QProgressBar(this);
    m_progress->hide();

    m_skip = new QPushButton(KLLocalized(QStringLiteral("Skip This Version")), this);
    m_later = new QPushButton(KLLocalized(QStringLiteral("Remind Me Later")), this);
    m_install = new QPushButton(KLLocalized(QStringLiteral("Install")), this);
    m_install->setDefault(true);
    m_close = new QPushButton(KLLocalized(QStringLiteral("Close")), this);
    m_close->hide();

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_skip);
    buttons->addStretch();
    buttons->addWidget(m_later);
    buttons->addWidget(m_install);
    buttons->addWidget(m_close);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_headline);
    layout->addWidget(m_informative);
    layout->addSpacing(6);
    layout->addWidget(m_notesLabel);
    layout->addWidget(m_notes, 1);
    layout->addWidget(m_status);
    layout->addWidget(m_progress);
    layout->addLayout(buttons);

    // Install, Skip and Later end the offer through answer(). Close merely closes the window,
    // since after a failed installation no reply is waiting.
    connect(m_install, &QPushButton::clicked, this, [this] { answer(VLUserDriver::Choice::Install); });
    connect(m_skip, &QPushButton::clicked, this, [this] { answer(VLUserDriver::Choice::Skip); });
    connect(m_later, &QPushButton::clicked, this, [this] { answer(VLUserDriver::Choice::Later); });
    connect(m_close, &QPushButton::clicked, this, &QWidget::close);
}

void VLUpdateWindow::showOffer(const QString &applicationName, const QString &newVersion, const QString &currentVersion,
    const QString &releaseNotes, VLUserDriver::Reply reply)
{
    // An offer replaces one that is still unanswered, and the earlier reply is then not called.
    m_reply = std::move(reply);
    m_headline->setText(KLFormat(KLLocalized(QStringLiteral("A new version of %@ is available!")), applicationName));
    m_informative->setText(KLFormat(
        KLLocalized(QStringLiteral("%@ %@ is now available\u2014you have %@. Would you like to install it now?")),
        applicationName, newVersion, currentVersion));
    m_notes->setPlainText(releaseNotes);
    // Without notes the label and the text box go away instead of leaving an empty frame.
    const bool hasNotes = !releaseNotes.isEmpty();
    m_notesLabel->setVisible(hasNotes);
    m_notes->setVisible(hasNotes);
    m_status->hide();
    m_progress->hide();
    m_close->hide();
    // Undoes what showProgress() and showFailure() did to the buttons when the window is used for
    // another offer.
    for (QPushButton *button : { m_skip, m_later, m_install }) {
        button->show();
        button->setEnabled(true);
    }
    show();
    raise();
    activateWindow();
}

void VLUpdateWindow::showProgress(qint64 received, qint64 expected)
{
    // The choice is already made, so the buttons stay in place but no longer react.
    for (QPushButton *button : { m_skip, m_later, m_install })
        button->setEnabled(false);
    m_status->setText(KLLocalized(QStringLiteral("Downloading update\u2026")));
    m_status->show();
    m_progress->show();
    if (expected > 0) {
        m_progress->setRange(0, 1000);
        // The bar counts in thousandths, because byte counts may exceed the int it takes. 3000000
        // of 12000000 bytes gives 250, and more bytes than expected stop at 1000.
        m_progress->setValue(int(std::min<qint64>(1000, received * 1000 / expected)));
    } else {
        // A range of 0 to 0 turns the bar into a busy indicator, used when the length is unknown
        // (0 or -1).
        m_progress->setRange(0, 0);
    }
}

void VLUpdateWindow::showInstalling()
{
    for (QPushButton *button : { m_skip, m_later, m_install })
        button->setEnabled(false);
    m_status->setText(
        KLLocalized(QStringLiteral("Installing update\u2026 The application quits and opens again when it is ready.")));
    m_status->show();
    m_progress->show();
    m_progress->setRange(0, 0);
}

void VLUpdateWindow::showFailure(const QString &message)
{
    m_status->setText(message);
    m_status->show();
    m_progress->hide();
    for (QPushButton *button : { m_skip, m_later, m_install })
        button->hide();
    m_close->show();
    m_close->setDefault(true);
    show();
    raise();
}

QString VLUpdateWindow::headlineText() const
{
    return m_headline->text();
}
QString VLUpdateWindow::informativeText() const
{
    return m_informative->text();
}
QString VLUpdateWindow::releaseNotesText() const
{
    return m_notes->toPlainText();
}
QString VLUpdateWindow::statusText() const
{
    // isHidden() reflects an explicit hide(), so the text is reported even while the window itself
    // is not on screen.
    return m_status->isVisible() || !m_status->isHidden() ? m_status->text() : QString();
}

// After Install m_reply is empty, so closing the window then has no effect on the running update.
void VLUpdateWindow::closeEvent(QCloseEvent *event)
{
    // Closing an open offer is "Remind Me Later".
    if (m_reply)
        answer(VLUserDriver::Choice::Later);
    QWidget::closeEvent(event);
}

void VLUpdateWindow::answer(VLUserDriver::Choice choice)
{
    // Taken out of the member first, so an offer is answered at most once, even if the window is
    // closed while the reply runs.
    VLUserDriver::Reply reply = std::exchange(m_reply, {});
    if (choice != VLUserDriver::Choice::Install)
        hide();
    // Called last because the reply can come back to this window at once: Install starts the
    // download, which calls showProgress().
    if (reply)
        reply(choice);
}
