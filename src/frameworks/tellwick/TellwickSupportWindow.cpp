/*
 * Builds the support form once and refills it from the TellwickIO object each time prepare() runs.
 * Edits to the message or e-mail pass through updateSendButton(), which decides whether Send is
 * enabled. The attachment list mirrors the support object's: removals go to that object, and its
 * attachmentsChanged signal rebuilds the list. send() hands the fields over, then either closes
 * the window or shows the error in the status line.
 */
#include "TellwickSupportWindow.h"

#include "TellwickIO.h"

#include "platform/bundle/Localized.h"
#include "platform/workspace/Workspace.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

TellwickSupportWindow::TellwickSupportWindow(TellwickIO &tellwick, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_tellwick(tellwick)
{
    setObjectName(QStringLiteral("TellwickSupportWindow"));
    // Closing just hides the window, so its fields keep their text and it can be shown again.
    setAttribute(Qt::WA_DeleteOnClose, false);

    m_subjectLabel = new QLabel(KLLocalized(QStringLiteral("Subject:")), this);
    m_subject = new QComboBox(this);
    m_message = new QPlainTextEdit(this);
    m_message->setPlaceholderText(KLLocalized(QStringLiteral("How can we help?")));
    m_message->setMinimumSize(440, 200);
    m_name = new QLineEdit(this);
    m_name->setPlaceholderText(KLLocalized(QStringLiteral("Optional")));
    m_email = new QLineEdit(this);
    m_email->setPlaceholderText(KLLocalized(QStringLiteral("So that we can answer you")));

    m_attachments = new QListWidget(this);
    m_attachments->setMaximumHeight(72);
    m_attach = new QToolButton(this);
    m_attach->setText(KLLocalized(QStringLiteral("Attach")));
    m_attach->setPopupMode(QToolButton::InstantPopup);
    m_remove = new QPushButton(KLLocalized(QStringLiteral("Remove")), this);
    m_remove->setEnabled(false);

    m_privacy = new QLabel(this);
    m_privacy->setTextFormat(Qt::RichText);
    connect(m_privacy, &QLabel::linkActivated, this,
        [](const QString &link) { Workspace::sharedWorkspace()->openURL(QUrl(link)); });
    m_status = new QLabel(this);
    m_status->setWordWrap(true);
    m_status->hide();

    m_cancel = new QPushButton(KLLocalized(QStringLiteral("Cancel")), this);
    m_send = new QPushButton(KLLocalized(QStringLiteral("Send")), this);
    m_send->setDefault(true);

    auto *form = new QFormLayout;
    form->addRow(m_subjectLabel, m_subject);
    form->addRow(KLLocalized(QStringLiteral("Message:")), m_message);
    form->addRow(KLLocalized(QStringLiteral("Name:")), m_name);
    form->addRow(KLLocalized(QStringLiteral("E-mail:")), m_email);
    auto *attachmentButtons = new QHBoxLayout;
    attachmentButtons->addWidget(m_attach);
    attachmentButtons->addWidget(m_remove);
    attachmentButtons->addStretch();
    auto *attachmentColumn = new QVBoxLayout;
    attachmentColumn->addWidget(m_attachments);
    attachmentColumn->addLayout(attachmentButtons);
    form->addRow(KLLocalized(QStringLiteral("Attachments:")), attachmentColumn);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_privacy);
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_send);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_status);
    layout->addLayout(buttons);

    connect(m_message, &QPlainTextEdit::textChanged, this, &TellwickSupportWindow::updateSendButton);
    connect(m_email, &QLineEdit::textChanged, this, &TellwickSupportWindow::updateSendButton);
    connect(m_attachments, &QListWidget::currentRowChanged, this, [this](int row) { m_remove->setEnabled(row >= 0); });
    // The row serves as the index into the support object's attachments, which works because
    // refreshAttachments() lists them in the same order. The list widget is not changed here; it
    // follows when attachmentsChanged arrives.
    connect(m_remove, &QPushButton::clicked, this, [this] {
        const int row = m_attachments->currentRow();
        if (row >= 0)
            m_tellwick.removeAttachment(row);
    });
    connect(m_cancel, &QPushButton::clicked, this, &QWidget::close);
    connect(m_send, &QPushButton::clicked, this, &TellwickSupportWindow::send);
    connect(&m_tellwick, &TellwickIO::attachmentsChanged, this, &TellwickSupportWindow::refreshAttachments);
}

void TellwickSupportWindow::prepare()
{
    const QString product = m_tellwick.productName();
    // A custom title replaces the standard one, which is built from the product name. Either way
    // the title also becomes the fixed subject used when the user may not choose one.
    const QString title = m_tellwick.customWindowTitle().value_or(
        KLFormat(KLLocalized(QStringLiteral("%@ Support and Feedback")), product));
    setWindowTitle(title);
    m_useUserSubject = m_tellwick.useUserSubject();
    m_fixedSubject = title;
    // Without this, a second prepare() would add the subjects again below the old ones.
    m_subject->clear();
    for (const QString &type : m_tellwick.subjectTypes())
        m_subject->addItem(TellwickIO::titleForSubjectType(type), type);
    m_subjectLabel->setVisible(m_useUserSubject);
    m_subject->setVisible(m_useUserSubject);
    // A draft the user left behind survives when the support object has no body. A body that is
    // set replaces the draft.
    if (!m_tellwick.body().isEmpty() || m_message->toPlainText().isEmpty())
        m_message->setPlainText(m_tellwick.body());
    // The tool button does not take ownership of the menu, which must therefore stay alive while
    // it is set here.
    m_attach->setMenu(m_tellwick.menu());
    m_attach->setEnabled(m_tellwick.menu() != nullptr);
    const QUrl privacy = m_tellwick.privacyPolicyURL();
    m_privacy->setVisible(privacy.isValid());
    // The address stands inside an HTML attribute, so an ampersand or quote in it has to be
    // escaped to keep the link whole.
    m_privacy->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                           .arg(privacy.toString(QUrl::FullyEncoded).toHtmlEscaped(),
                               KLLocalized(QStringLiteral("Privacy Policy")).toHtmlEscaped()));
    m_status->hide();
    refreshAttachments();
    updateSendButton();
}

void TellwickSupportWindow::refreshAttachments()
{
    m_attachments->clear();
    for (const TellwickIOAttachment &attachment : m_tellwick.attachments())
        m_attachments->addItem(attachment.fileName());
    m_remove->setEnabled(false);
}

QString TellwickSupportWindow::statusText() const
{
    // isHidden() tells whether the label itself was hidden. isVisible() would also be false while
    // the window is not on screen, and an error would then be lost.
    return m_status->isHidden() ? QString() : m_status->text();
}

QString TellwickSupportWindow::subject() const
{
    if (!m_useUserSubject)
        return m_fixedSubject;
    return m_subject->currentText();
}

void TellwickSupportWindow::updateSendButton()
{
    const QString email = m_email->text().trimmed();
    // A rough check of form only. "a@b" is the shortest that passes: size 3, with the sign at
    // index 1. "@ab" fails with index 0 and "ab@" with index 2, the last position.
    const bool emailOk = email.size() >= 3 && email.indexOf(QLatin1Char('@')) > 0
        && email.indexOf(QLatin1Char('@')) < email.size() - 1 && !email.contains(QLatin1Char(' '));
    m_send->setEnabled(!m_message->toPlainText().trimmed().isEmpty() && emailOk);
}

void TellwickSupportWindow::send()
{
    Error error;
    if (!m_tellwick.sendMessage(
            subject(), m_message->toPlainText(), m_name->text().trimmed(), m_email->text().trimmed(), &error)) {
        // On failure the window stays open with all fields untouched, so the user can correct
        // something and send again.
        m_status->setText(error.recoverySuggestion.isEmpty()
                ? error.description
                : error.description + QLatin1Char(' ') + error.recoverySuggestion);
        m_status->show();
        return;
    }
    // Clearing fires textChanged, which disables Send, and lets the next prepare() start from the
    // support object's body. Name and e-mail stay for the next message.
    m_message->clear();
    close();
}
