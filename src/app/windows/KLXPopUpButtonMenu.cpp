/*
 * Adds items to a menu by title, action name and position, binding each named action to the
 * responder chain.
 */
#include "app/windows/KLXPopUpButtonMenu.h"

#include "platform/ui/ResponderChain.h"

KLXPopUpButtonMenu::KLXPopUpButtonMenu(QWidget *parent)
    : QMenu(parent)
{
}

QAction *KLXPopUpButtonMenu::insertItemWithTitle(
    const QString &title, const QString &action, const QKeySequence &keyEquivalent, int index)
{
    const QList<QAction *> items = actions();
    // A negative or too large index gives null, and insertAction then appends.
    QAction *before = index >= 0 && index < items.size() ? items.at(index) : nullptr;
    auto *item = new QAction(this);
    // A separator ignores the action and the key.
    if (title == SeparatorMarker) {
        item->setSeparator(true);
    } else {
        item->setText(title);
        item->setShortcut(keyEquivalent);
        if (!action.isEmpty())
            ResponderChain::bindAction(item, action);
    }
    insertAction(before, item);
    return item;
}
