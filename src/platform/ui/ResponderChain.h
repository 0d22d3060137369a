#pragma once

#include <QList>
#include <QPointer>
#include <QString>

class QAction;
class QMenu;
class QMenuBar;
class QObject;
class QWidget;

// An object that handles action messages by name ("copy:", "exportAll:", "quit:") and
// says whether each is available now. Widgets along the focus chain, window controllers
// (the window widgets themselves) and the application delegate take this role.
class Responder
{
public:
    virtual ~Responder() = default;

    virtual bool respondsToAction(const QString &action) const = 0;
    virtual void performAction(const QString &action, QObject *sender) = 0;
    // Whether the action is enabled now; asked only of the object that would handle it.
    virtual bool validateAction(const QString &action) const
    {
        Q_UNUSED(action);
        return true;
    }
    // The responder to try after this one and before the widget's parent: a window
    // controller hands on to its content controller, for instance.
    virtual Responder *nextResponder() const { return nullptr; }
};

// Routes an action to the first responder that handles it: the focus widget (or, with
// no focus, the active window; a text field answers the editing actions itself), its
// parents up to its window, then (for a menu item, when another window such as a dialog
// or none is active) the chain of the window whose menu bar holds the item, then the
// application responder. An item bound with an origin (a button) starts from that widget
// instead of the focus. Bound items send their action when triggered and are enabled by
// the handler's validateAction before their menu shows, when focus or the active window
// changes (so when a dialog or sheet ends) and whenever revalidate() is called, which a
// responder does when its state changes. Main thread.
class ResponderChain
{
public:
    // The last link of every chain (the application delegate); null removes it.
    static void setApplicationResponder(Responder *responder);
    static Responder *applicationResponder();

    // The first responder along the chain that handles action, or null. The chain starts
    // at origin when one is given; mainWindow's chain follows the active one's.
    static Responder *targetForAction(const QString &action, QWidget *origin = nullptr, QWidget *mainWindow = nullptr);
    // Sends the action to its target; false (and nothing happens) when none handles it.
    static bool sendAction(
        const QString &action, QObject *sender, QWidget *origin = nullptr, QWidget *mainWindow = nullptr);
    // Whether a target exists and enables the action.
    static bool validate(const QString &action, QWidget *origin = nullptr, QWidget *mainWindow = nullptr);

    // Makes item send action when triggered, validated as described above; with an
    // origin, along the chain from that widget.
    static void bindAction(QAction *item, const QString &action, QWidget *origin = nullptr);
    static QString actionOf(const QAction *item);
    // The target a bound item sends to now, and whether it enables the item.
    static Responder *targetOf(const QAction *item);
    static bool isEnabled(const QAction *item);
    // Validates the bound items of menu each time it is about to show.
    static void validateBeforeShowing(QMenu *menu);
    // Re-evaluates the enabled state of every bound item now.
    static void revalidate();

private:
    static Responder *chainFrom(QWidget *widget, const QString &action);
};
