#include "platform/ui/ResponderChain.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QWidget>

namespace {

const char *const ActionProperty = "klxResponderAction";

struct ChainState
{
    Responder *application = nullptr;
    QList<QPointer<QAction>> bound;
    bool watchingFocus = false;
};

ChainState &state()
{
    static ChainState s;
    return s;
}

void watchFocus()
{
    auto &s = state();
    if (s.watchingFocus || !qApp)
        return;
    s.watchingFocus = true;
    QObject::connect(qApp, &QApplication::focusChanged, qApp, [] { ResponderChain::revalidate(); });
}

} // namespace

void ResponderChain::setApplicationResponder(Responder *responder)
{
    state().application = responder;
}

Responder *ResponderChain::applicationResponder()
{
    return state().application;
}

Responder *ResponderChain::chainFrom(QWidget *widget, const QString &action)
{
    for (QWidget *w = widget; w; w = w->parentWidget()) {
        // A responder hands on to its next ones before the widget's parent is asked.
        for (Responder *r = dynamic_cast<Responder *>(w); r; r = r->nextResponder()) {
            if (r->respondsToAction(action))
                return r;
        }
        if (w->isWindow())
            break;
    }
    return nullptr;
}

Responder *ResponderChain::targetForAction(const QString &action)
{
    QWidget *start = QApplication::focusWidget();
    if (!start)
        start = QApplication::activeWindow();
    if (Responder *r = chainFrom(start, action))
        return r;
    Responder *application = state().application;
    if (application && application->respondsToAction(action))
        return application;
    return nullptr;
}

bool ResponderChain::sendAction(const QString &action, QObject *sender)
{
    Responder *target = targetForAction(action);
    if (!target)
        return false;
    target->performAction(action, sender);
    return true;
}

bool ResponderChain::validate(const QString &action)
{
    Responder *target = targetForAction(action);
    return target && target->validateAction(action);
}

void ResponderChain::bindAction(QAction *item, const QString &action)
{
    item->setProperty(ActionProperty, action);
    QObject::connect(item, &QAction::triggered, item, [item] { sendAction(actionOf(item), item); });
    state().bound.append(item);
    watchFocus();
}

QString ResponderChain::actionOf(const QAction *item)
{
    return item ? item->property(ActionProperty).toString() : QString();
}

void ResponderChain::validateBeforeShowing(QMenu *menu)
{
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu] {
        for (QAction *item : menu->actions()) {
            const QString action = actionOf(item);
            if (!action.isEmpty())
                item->setEnabled(validate(action));
        }
    });
}

void ResponderChain::revalidate()
{
    auto &bound = state().bound;
    bound.removeIf([](const QPointer<QAction> &item) { return item.isNull(); });
    for (const QPointer<QAction> &item : std::as_const(bound))
        item->setEnabled(validate(actionOf(item)));
}
