#pragma once

#include <QKeySequence>
#include <QMenu>

// The menu of a pop-up button whose items come from a list of titles: an item titled
// with the separator marker becomes a separator.
class KLXPopUpButtonMenu : public QMenu
{
    Q_OBJECT
public:
    static inline const QString SeparatorMarker = QStringLiteral("%:/ SEPARATOR");

    explicit KLXPopUpButtonMenu(QWidget *parent = nullptr);

    // Inserts an item before the one at index (at the end when index is past the last);
    // for the marker a separator, whose action and key equivalent are dropped.
    QAction *insertItemWithTitle(const QString &title, const QString &action, const QKeySequence &keyEquivalent, int index);
};
