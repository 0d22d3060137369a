/*
 * Finds the object that handles a named action, sends the action to it, and keeps bound items
 * enabled or disabled to match. Binding stores the action name and origin on the QAction itself;
 * triggering and validating both go through targetOf, which searches the chain afresh each time,
 * so no target is remembered between calls. One process-wide state holds the application
 * responder, the bound items and whether focus is being watched. Changes of focus or of the active
 * window lead to revalidate(), which walks all the bound items.
 */
#include "platform/ui/ResponderChain.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QWindow>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

namespace {

const char *const ActionProperty = "klxResponderAction";
const char *const OriginProperty = "klxResponderOrigin";

struct ChainState
{
    // Borrowed: whoever sets it has to reset it to null before the object is destroyed.
    Responder *application = nullptr;
    // Guarded pointers, because items may be destroyed with their menus; revalidate() drops those
    // that have become null.
    QList<QPointer<QAction>> bound;
    bool watchingFocus = false;
};

ChainState &state()
{
    // Created on first use, so it is ready however early a caller needs it.
    static ChainState s;
    return s;
}

// A text field with focus answers the editing actions itself, as a field editor does.
class TextResponder : public Responder
{
public:
    // The one TextResponder is static and outlives the fields it stands for, so the pointer must
    // turn null when a field is destroyed.
    QPointer<QWidget> field;

    bool respondsToAction(const QString &action) const override
    {
        static const QStringList editing { QStringLiteral("cut:"), QStringLiteral("copy:"), QStringLiteral("paste:"),
            QStringLiteral("selectAll:"), QStringLiteral("delete:") };
        return field && editing.contains(action);
    }

    void performAction(const QString &action, QObject *) override
    {
        // QLineEdit has no textCursor() and deletes with del(), so it cannot share the lambda
        // below.
        if (auto *line = qobject_cast<QLineEdit *>(field)) {
            if (action == QLatin1String("cut:"))
                line->cut();
            else if (action == QLatin1String("copy:"))
                line->copy();
            else if (action == QLatin1String("paste:"))
                line->paste();
            else if (action == QLatin1String("selectAll:"))
                line->selectAll();
            else if (action == QLatin1String("delete:"))
                line->del();
            return;
        }
        // Generic because QTextEdit and QPlainTextEdit offer the same calls without a common base
        // class that declares them.
        auto run = [&action](auto *text) {
            if (action == QLatin1String("cut:"))
                text->cut();
            else if (action == QLatin1String("copy:"))
                text->copy();
            else if (action == QLatin1String("paste:"))
                text->paste();
            else if (action == QLatin1String("selectAll:"))
                text->selectAll();
            else if (action == QLatin1String("delete:"))
                text->textCursor().removeSelectedText();
        };
        if (auto *rich = qobject_cast<QTextEdit *>(field))
            run(rich);
        else if (auto *plain = qobject_cast<QPlainTextEdit *>(field))
            run(plain);
    }

    bool validateAction(const QString &action) const override
    {
        // These defaults hold when the field is none of the three kinds. A read-only field with a
        // selection enables "copy:" and "selectAll:" but not "cut:", "delete:" or "paste:".
        bool readOnly = true;
        bool hasSelection = false;
        if (auto *line = qobject_cast<QLineEdit *>(field)) {
            readOnly = line->isReadOnly();
            hasSelection = line->hasSelectedText();
        } else if (auto *rich = qobject_cast<QTextEdit *>(field)) {
            readOnly = rich->isReadOnly();
            hasSelection = rich->textCursor().hasSelection();
        } else if (auto *plain = qobject_cast<QPlainTextEdit *>(field)) {
            readOnly = plain->isReadOnly();
            hasSelection = plain->textCursor().hasSelection();
        }
        if (action == QLatin1String("copy:"))
            return hasSelection;
        if (action == QLatin1String("cut:") || action == QLatin1String("delete:"))
            return hasSelection && !readOnly;
        if (action == QLatin1String("paste:"))
            return !readOnly;
        return true;
    }
};

bool isTextField(const QWidget *widget)
{
    return qobject_cast<const QLineEdit *>(widget) || qobject_cast<const QTextEdit *>(widget)
        || qobject_cast<const QPlainTextEdit *>(widget);
}

// A window that is activated, deactivated or hidden (a dialog or sheet that ends hands
// the active window back, or leaves none active) changes what the chain reaches: the
// bound items are validated again once the event has been handled.
class WindowWatcher : public QObject
{
public:
    using QObject::QObject;

protected:
    // Installed on the application, so it sees the events of every object. The isWidgetType() test
    // must precede the cast, since not all of them are widgets.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if ((type == QEvent::WindowActivate || type == QEvent::WindowDeactivate || type == QEvent::Hide)
            && watched->isWidgetType() && static_cast<QWidget *>(watched)->isWindow() && !m_pending) {
            // One ending dialog can cause a hide, a deactivation and an activation in a row; the
            // flag folds them into a single revalidation.
            m_pending = true;
            // A filter runs before the event reaches its receiver, so validating here would still
            // see the old state. Queuing puts it off until the event has been handled.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    // Cleared first, so that a window event set off by the revalidation can queue
                    // another one.
                    m_pending = false;
                    ResponderChain::revalidate();
                },
                Qt::QueuedConnection);
        }
        // Only observes; true would keep the event from its receiver.
        return false;
    }

private:
    bool m_pending = false;
};

void watchFocus()
{
    auto &s = state();
    // Without an application object the flag stays false, and a later bindAction tries again.
    if (s.watchingFocus || !qApp)
        return;
    s.watchingFocus = true;
    QObject::connect(qApp, &QApplication::focusChanged, qApp, [] { ResponderChain::revalidate(); });
    // The application owns the watcher through the parent argument.
    qApp->installEventFilter(new WindowWatcher(qApp));
}

// The window whose menu bar shows item, or null for an item in no menu bar.
QWidget *menuBarWindowOf(const QAction *item)
{
    // Climbs from each place that shows the item. For an item in a submenu the path is submenu,
    // menu, menu bar, and the bar's window is the answer. A toolbar or button ends the climb and
    // the next place is tried.
    for (QObject *object : item->associatedObjects()) {
        for (auto *widget = qobject_cast<QWidget *>(object); widget; widget = widget->parentWidget()) {
            if (qobject_cast<QMenuBar *>(widget))
                return widget->window();
            if (!qobject_cast<QMenu *>(widget))
                break;
        }
    }
    return nullptr;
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

// Walks one window's chain. A null widget yields null.
Responder *ResponderChain::chainFrom(QWidget *widget, const QString &action)
{
    // A text field that is a Responder itself speaks for itself in the loop below.
    if (isTextField(widget) && !dynamic_cast<Responder *>(widget)) {
        // A single shared instance: the returned pointer is meant for immediate use, because the
        // next lookup may aim it at another field.
        static TextResponder text;
        text.field = widget;
        if (text.respondsToAction(action))
            return &text;
    }
    for (QWidget *w = widget; w; w = w->parentWidget()) {
        // A responder hands on to its next ones before the widget's parent is asked.
        for (Responder *r = dynamic_cast<Responder *>(w); r; r = r->nextResponder()) {
            if (r->respondsToAction(action))
                return r;
        }
        // Tested after the window itself has been asked. The walk stops here, so a dialog's parent
        // window is not reached through the dialog.
        if (w->isWindow())
            break;
    }
    return nullptr;
}

Responder *ResponderChain::targetForAction(const QString &action, QWidget *origin, QWidget *mainWindow)
{
    // Origin comes before the focus widget, and that before the active window. All three may be
    // null, which leaves only the main window and the application to ask.
    QWidget *start = origin;
    if (!start)
        start = QApplication::focusWidget();
    if (!start)
        start = QApplication::activeWindow();
    if (Responder *r = chainFrom(start, action))
        return r;
    // Then the window whose menu is used, from its own focus widget, when another window
    // (a dialog) or none is active.
    if (mainWindow && (!start || start->window() != mainWindow)) {
        // A window keeps its own focus widget while another window is active, so the search
        // resumes where the user last worked in it.
        QWidget *focus = mainWindow->focusWidget();
        if (Responder *r = chainFrom(focus ? focus : mainWindow, action))
            return r;
    }
    // Asked last and alone: its nextResponder() is not followed.
    Responder *application = state().application;
    if (application && application->respondsToAction(action))
        return application;
    return nullptr;
}

// Does not consult validateAction; a caller that cares asks validate() first.
bool ResponderChain::sendAction(const QString &action, QObject *sender, QWidget *origin, QWidget *mainWindow)
{
    Responder *target = targetForAction(action, origin, mainWindow);
    if (!target)
        return false;
    target->performAction(action, sender);
    return true;
}

bool ResponderChain::validate(const QString &action, QWidget *origin, QWidget *mainWindow)
{
    Responder *target = targetForAction(action, origin, mainWindow);
    return target && target->validateAction(action);
}

Responder *ResponderChain::targetOf(const QAction *item)
{
    // An item bound without an origin yields a null widget here, so its search starts from the
    // focus.
    return targetForAction(actionOf(item), item->property(OriginProperty).value<QWidget *>(), menuBarWindowOf(item));
}

// Bind an item only once: a second call connects the trigger again, and the action would then be
// sent twice.
void ResponderChain::bindAction(QAction *item, const QString &action, QWidget *origin)
{
    item->setProperty(ActionProperty, action);
    if (origin) {
        item->setProperty(OriginProperty, QVariant::fromValue(origin));
        // A destroyed origin must not be read back.
        QObject::connect(origin, &QObject::destroyed, item, [item] { item->setProperty(OriginProperty, QVariant()); });
    }
    // The target is looked up when the item is triggered, so the same item reaches whatever has
    // the focus at that time.
    QObject::connect(item, &QAction::triggered, item, [item] {
        if (Responder *target = targetOf(item))
            target->performAction(actionOf(item), item);
    });
    state().bound.append(item);
    watchFocus();
}

bool ResponderChain::isEnabled(const QAction *item)
{
    Responder *target = targetOf(item);
    return target && target->validateAction(actionOf(item));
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
            // Separators, submenus and other unbound entries have no action name and keep their
            // own enabled state. Items inside a submenu need a call for that submenu.
            if (!action.isEmpty())
                item->setEnabled(isEnabled(item));
        }
    });
}

void ResponderChain::revalidate()
{
    auto &bound = state().bound;
    // Must come before the loop, which uses each pointer without a test.
    bound.removeIf([](const QPointer<QAction> &item) { return item.isNull(); });
    for (const QPointer<QAction> &item : std::as_const(bound))
        item->setEnabled(isEnabled(item));
}
