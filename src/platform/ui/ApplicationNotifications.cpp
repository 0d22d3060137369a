/*
 * Turns Qt's application signals and widget events into posts on the default NotificationCenter.
 * install() connects the state changes and aboutToQuit. Window updates go through one
 * WindowUpdateWatcher, an event filter that sits on the application only while some window is
 * watched: an event that counts is traced to its top-level window, the window is marked in
 * m_pending, and a queued call clears the mark and posts.
 */
#include "platform/ui/ApplicationNotifications.h"

#include "platform/notify/NotificationCenter.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QHash>
#include <QSet>
#include <QPointer>
#include <QWidget>

namespace {
class WindowUpdateWatcher : public QObject
{
public:
    static WindowUpdateWatcher &instance()
    {
        static WindowUpdateWatcher *watcher = [] {
            auto *created = new WindowUpdateWatcher;
            created->setParent(QCoreApplication::instance());
            return created;
        }();
        return *watcher;
    }

    void watch(QWidget *window)
    {
        if (!window || m_windows.contains(window))
            return;
        if (m_windows.isEmpty())
            QCoreApplication::instance()->installEventFilter(this);
        m_windows.insert(window, connect(window, &QObject::destroyed, this, [this, window] { unwatch(window); }));
    }

    // Also runs from destroyed, when the QWidget part of the object is already gone, so window
    // serves only as a key here and is not dereferenced.
    void unwatch(QWidget *window)
    {
        const auto found = m_windows.find(window);
        if (found == m_windows.end())
            return;
        disconnect(*found);
        m_windows.erase(found);
        // A call already queued still runs, but posts nothing unless the window is watched again
        // by then.
        m_pending.remove(window);
        if (m_windows.isEmpty())
            QCoreApplication::instance()->removeEventFilter(this);
    }

    bool isWatching(const QWidget *window) const { return m_windows.contains(window); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The filter sees events of objects that are not widgets too, so the static_cast below
        // depends on isWidgetType().
        if (!touchesWindow(event->type()) || !watched->isWidgetType())
            return false;
        QWidget *window = static_cast<QWidget *>(watched)->window();
        // A window already marked has its post on the way: ten key presses handled before the
        // queued call runs lead to one post.
        if (!m_windows.contains(window) || m_pending.contains(window))
            return false;
        m_pending.insert(window);
        QPointer<QWidget> guard(window);
        // After the event (and whatever else this turn of the loop does) has been handled.
        QMetaObject::invokeMethod(
            this,
            [this, guard, window] {
                // The mark goes before the post, so that an event an observer causes can queue the
                // next notice.
                m_pending.remove(window);
                // guard catches a window destroyed since the event, the lookup one that was
                // unwatched.
                if (guard && m_windows.contains(window))
                    NotificationCenter::defaultCenter().post(
                        ApplicationNotifications::WindowDidUpdateNotification, guard.data());
            },
            Qt::QueuedConnection);
        return false;
    }

private:
    static bool touchesWindow(QEvent::Type type)
    {
        switch (type) {
        case QEvent::Paint:
        case QEvent::UpdateRequest:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::FocusIn:
        case QEvent::FocusOut:
        case QEvent::WindowActivate:
        case QEvent::WindowDeactivate:
        case QEvent::Show:
        case QEvent::Enter:
            return true;
        default:
            return false;
        }
    }

    QHash<const QWidget *, QMetaObject::Connection> m_windows;
    QSet<const QWidget *> m_pending;
};
} // namespace

void ApplicationNotifications::install()
{
    static bool installed = false;
    auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    // Without a GUI application installed stays false, so a later call can still connect.
    if (installed || !application)
        return;
    installed = true;
    auto previous = std::make_shared<Qt::ApplicationState>(QGuiApplication::applicationState());
    QObject::connect(application, &QGuiApplication::applicationStateChanged, application,
        [previous](Qt::ApplicationState state) {
            const bool wasActive = *previous == Qt::ApplicationActive;
            *previous = state;
            // Only entering or leaving the active state posts: Active to Inactive posts the
            // resigning notice, and Inactive to Hidden after it posts nothing.
            if (state == Qt::ApplicationActive && !wasActive)
                NotificationCenter::defaultCenter().post(DidBecomeActiveNotification);
            else if (state != Qt::ApplicationActive && wasActive)
                NotificationCenter::defaultCenter().post(WillResignActiveNotification);
        });
    QObject::connect(application, &QCoreApplication::aboutToQuit, application,
        [] { NotificationCenter::defaultCenter().post(WillTerminateNotification); });
}

void ApplicationNotifications::watchWindow(QWidget *window)
{
    if (window)
        WindowUpdateWatcher::instance().watch(window);
}

void ApplicationNotifications::unwatchWindow(QWidget *window)
{
    WindowUpdateWatcher::instance().unwatch(window);
}

bool ApplicationNotifications::isWatching(const QWidget *window)
{
    return WindowUpdateWatcher::instance().isWatching(window);
}
