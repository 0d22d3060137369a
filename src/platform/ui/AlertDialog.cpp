/*
 * Lays out an alert's icon, texts, accessory and buttons once, in the constructor, and keeps the
 * answer in m_response for the presenter to read after the dialog finishes. A click, or a
 * rejection where a Cancel button exists, stores the answer first and closes second. The accessory
 * is borrowed: the constructor notes its parent and takes it over, and releaseAccessory() must put
 * it back before the dialog is destroyed.
 */
#include "platform/ui/AlertDialog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {
QIcon iconForStyle(Alert::Style style)
{
    QStyle *s = QApplication::style();
    switch (style) {
    case Alert::Style::Critical:
        return s->standardIcon(QStyle::SP_MessageBoxCritical);
    case Alert::Style::Informational:
        return s->standardIcon(QStyle::SP_MessageBoxInformation);
    case Alert::Style::Warning:
        break;
    }
    return s->standardIcon(QStyle::SP_MessageBoxWarning);
}
} // namespace

AlertDialog::AlertDialog(Alert &alert, QWidget *parent)
    : QDialog(parent)
    , m_accessory(alert.accessoryView())
{
    QStringList titles = alert.buttonTitles();
    if (titles.isEmpty())
        titles.append(QStringLiteral("OK"));
    // Starts as the last button's response, 1002 for three titles or 1000 for the lone OK, until a
    // click or a cancel overwrites it.
    m_response = Alert::FirstButtonReturn + int(titles.size()) - 1;

    setWindowTitle(alert.messageText());
    setObjectName(QStringLiteral("Alert"));

    auto *iconLabel = new QLabel(this);
    const QIcon icon = alert.icon().isNull() ? iconForStyle(alert.alertStyle()) : alert.icon();
    iconLabel->setPixmap(icon.pixmap(48, 48));
    iconLabel->setAlignment(Qt::AlignTop | Qt::AlignHCenter);

    auto *message = new QLabel(alert.messageText(), this);
    message->setObjectName(QStringLiteral("messageText"));
    QFont bold = message->font();
    bold.setBold(true);
    message->setFont(bold);
    message->setWordWrap(true);
    message->setTextFormat(Qt::PlainText);
    message->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(8);
    texts->addWidget(message);
    if (!alert.informativeText().isEmpty()) {
        auto *informative = new QLabel(alert.informativeText(), this);
        informative->setObjectName(QStringLiteral("informativeText"));
        informative->setWordWrap(true);
        informative->setTextFormat(Qt::PlainText);
        informative->setTextInteractionFlags(Qt::TextSelectableByMouse);
        texts->addWidget(informative);
    }
    if (m_accessory) {
        m_accessoryParent = m_accessory->parentWidget();
        m_accessory->setParent(this);
        texts->addWidget(m_accessory);
        // setParent() hides a widget, so it has to be shown again.
        m_accessory->show();
    }
    texts->addStretch(1);

    auto *top = new QHBoxLayout;
    top->setSpacing(16);
    top->addWidget(iconLabel, 0, Qt::AlignTop);
    top->addLayout(texts, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    // The first button stands rightmost, as the platform lays out alerts.
    for (int i = int(titles.size()) - 1; i >= 0; --i) {
        auto *button = new QPushButton(titles.at(i), this);
        const int response = Alert::FirstButtonReturn + i;
        button->setProperty("response", response);
        // Push buttons in a dialog are auto-default, so without this Return would press whichever
        // button has the focus instead of the first.
        button->setAutoDefault(false);
        if (i == 0) {
            button->setDefault(true);
            button->setFocus();
        }
        // Only this exact title counts; with none, m_cancelResponse stays -1 and reject() leaves
        // the dialog open.
        if (titles.at(i) == QLatin1String("Cancel"))
            m_cancelResponse = response;
        connect(button, &QPushButton::clicked, this, [this, response]() {
            // accept() emits finished, whose handler reads response(), so the answer must be
            // stored first.
            m_response = response;
            accept();
        });
        buttons->addWidget(button);
    }

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(16);
    layout->addLayout(top);
    layout->addLayout(buttons);
    setMinimumWidth(420);
    setMaximumWidth(560);
}

void AlertDialog::releaseAccessory()
{
    // An accessory deleted or moved elsewhere meanwhile is left alone. If its former parent has
    // died, m_accessoryParent is null and the view comes back parentless, for the alert to delete.
    if (m_accessory && m_accessory->parent() == this) {
        m_accessory->hide();
        m_accessory->setParent(m_accessoryParent);
    }
}

void AlertDialog::reject()
{
    // Escape answers "Cancel" when there is one; otherwise it is ignored, as the platform
    // does for alerts without a cancel button.
    if (m_cancelResponse >= 0) {
        m_response = m_cancelResponse;
        QDialog::reject();
    }
}
