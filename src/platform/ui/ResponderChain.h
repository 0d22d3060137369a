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
// parents up to its window, then the application responder. Menu items bound here send their action when triggered and are enabled by
// the handler's validateAction before their menu shows, when focus moves and whenever
// revalidate() is called. Main thread.
class ResponderChain
{
public:
    // The last link of every chain (the application delegate); null removes it.
    static void setApplicationResponder(Responder *responder);
    static Responder *applicationResponder();

    // The first responder along the chain that handles action, or null.
    static Responder *targetForAction(const QString &action);
    // Sends the action to its target; false (and nothing happens) when none handles it.
    static bool sendAction(const QString &action, QObject *sender);
    // Whether a target exists and enables the action.
    static bool validate(const QString &action);

    // Makes item send action when triggered, validated as described above.
    static void bindAction(QAction *item, const QString &action);
    static QString actionOf(const QAction *item);
    // Validates the bound items of menu each time it is about to show.
    static void validateBeforeShowing(QMenu *menu);
    // Re-evaluates the enabled state of every bound item now.
    static void revalidate();

private:
    static Responder *chainFrom(QWidget *widget, const QString &action);
};
