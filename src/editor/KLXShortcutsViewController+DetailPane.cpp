// The detail pane: the shortcuts table for one selected application, else a centred
// placeholder text that says why there is none.
#include "editor/KLXShortcutsViewController.h"

#include "platform/bundle/Localized.h"

#include <QGridLayout>
#include <QLabel>

void KLXShortcutsViewController::installDetailPlaceholder()
{
    if (!m_keyloomsPane || !m_detailPane || m_detailPlaceholderTextField)
        return;
    auto *label = new QLabel(m_detailPane);
    label->setObjectName(QStringLiteral("detailPlaceholderTextField"));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setTextFormat(Qt::PlainText);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    label->setPalette(palette);
    // Leading and trailing 24 points inside the table's area, centred vertically.
    label->setContentsMargins(24, 0, 24, 0);
    if (auto *grid = qobject_cast<QGridLayout *>(m_detailPane->layout()))
        grid->addWidget(label, 0, 0, Qt::AlignVCenter);
    m_detailPlaceholderTextField = label;
}

void KLXShortcutsViewController::updateDetailVisibilityForSelectionCount(quint64 count)
{
    const bool shows = count == 1;
    if (m_keyloomsPane)
        m_keyloomsPane->setVisible(shows);
    if (m_detailPlaceholderTextField) {
        m_detailPlaceholderTextField->setVisible(!shows);
        if (!shows)
            m_detailPlaceholderTextField->setText(count == 0
                    ? KLLocalized(QStringLiteral("Select an application to edit its shortcuts."))
                    : KLLocalized(QStringLiteral("Select one application to edit shortcuts.")));
    }
    setFlag(m_showsShortcutDetails, shows);
}
