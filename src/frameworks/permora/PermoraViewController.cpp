/*
 * Shows one row per requested permission, with its name, reason, status and a button that starts
 * the guidance. Changing the list or the reasons throws the rows away and builds them again, while
 * a status change only updates the existing rows through refresh. The two steps meet through
 * object names: rebuild names each row after its identifier and refresh finds it by that name.
 */
#include "frameworks/permora/PermoraViewController.h"

#include "frameworks/permora/Permora.h"
#include "frameworks/permora/PermoraPrivacySettingsWindow.h"
#include "frameworks/permora/PermoraRequestStatusCenter.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

PermoraViewController::PermoraViewController(QWidget *parent)
    : QWidget(parent)
{
    m_rows = new QVBoxLayout(this);
    connect(PermoraRequestStatusCenter::sharedRequestStatusCenter(), &PermoraRequestStatusCenter::statusesChanged, this,
        &PermoraViewController::refresh);
}

void PermoraViewController::setRequestedPrivacyCategoryIdentifiers(const QStringList &identifiers)
{
    m_identifiers = identifiers;
    rebuild();
}

// Reasons are looked up by identifier during rebuild, so they may be set before or after the list;
// one without a match leaves an empty text.
void PermoraViewController::setReasonStrings(const QHash<QString, QString> &reasons)
{
    m_reasons = reasons;
    rebuild();
}

void PermoraViewController::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A probe's answer can age without any signal, so the statuses are read again each time the
    // widget is shown.
    refresh();
}

void PermoraViewController::rebuild()
{
    // takeAt removes the item but deletes nothing, so the row widget and the item are deleted
    // separately. The closing stretch has no widget, and deleting null does nothing.
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const QString &identifier : std::as_const(m_identifiers)) {
        auto *row = new QWidget(this);
        row->setObjectName(identifier);
        auto *layout = new QHBoxLayout(row);
        auto *texts = new QVBoxLayout;
        auto *name = new QLabel(QStringLiteral("<b>%1</b>")
                                    .arg(PermoraPrivacySettingsWindow::nameForIdentifier(identifier).toHtmlEscaped()),
            row);
        auto *reason = new QLabel(m_reasons.value(identifier), row);
        reason->setWordWrap(true);
        texts->addWidget(name);
        texts->addWidget(reason);
        layout->addLayout(texts, 1);
        auto *status = new QLabel(row);
        status->setObjectName(QStringLiteral("status"));
        layout->addWidget(status);
        auto *button = new QPushButton(tr("Grant Access…"), row);
        button->setObjectName(QStringLiteral("grant"));
        // The identifier is captured by value because the button outlives this loop. The kit is
        // looked up at the click, so the one installed at that moment is used.
        connect(button, &QPushButton::clicked, this,
            [identifier] { Permora::sharedKit()->askAccessForPanelIdentifier(identifier); });
        layout->addWidget(button);
        m_rows->addWidget(row);
    }
    m_rows->addStretch();
    refresh();
}

void PermoraViewController::refresh()
{
    PermoraRequestStatusCenter *center = PermoraRequestStatusCenter::sharedRequestStatusCenter();
    for (const QString &identifier : std::as_const(m_identifiers)) {
        // The search stays among direct children, so the labels and buttons inside the rows are
        // never mistaken for a row.
        auto *row = findChild<QWidget *>(identifier, Qt::FindDirectChildrenOnly);
        if (!row)
            continue;
        // Denied and not determined look the same here: both leave the button enabled.
        const bool granted = center->privacyAuthorizationStatusForIdentifier(identifier) == PermoraStatusGranted;
        row->findChild<QLabel *>(QStringLiteral("status"))->setText(granted ? tr("Granted") : tr("Not Granted"));
        row->findChild<QPushButton *>(QStringLiteral("grant"))->setEnabled(!granted);
    }
}
