#pragma once

#include <QString>

class QWidget;

// The application's own notices on the default notification centre, as the program's
// controllers observe them: becoming active, resigning active and terminating (from the
// GUI application's state and aboutToQuit), and "window did update" after each turn of
// the event loop that touched a watched window (object: the window).
class ApplicationNotifications
{
public:
    static inline const QString DidBecomeActiveNotification = QStringLiteral("NSApplicationDidBecomeActiveNotification");
    static inline const QString WillResignActiveNotification
        = QStringLiteral("NSApplicationWillResignActiveNotification");
    static inline const QString WillTerminateNotification = QStringLiteral("NSApplicationWillTerminateNotification");
    static inline const QString WindowDidUpdateNotification = QStringLiteral("NSWindowDidUpdateNotification");
    // Posted by the alert and panel presenters just before a sheet is attached to a window
    // (object: the window).
    static inline const QString WindowWillBeginSheetNotification
        = QStringLiteral("NSWindowWillBeginSheetNotification");

    // Starts posting the three application notices; once per process, later calls do
    // nothing. Needs the GUI application object.
    static void install();

    // Posts WindowDidUpdateNotification for window (a top-level widget) after each turn
    // of the event loop in which it or one of its children handled an input, paint,
    // focus or activation event. Watching ends with the window or with unwatch.
    static void watchWindow(QWidget *window);
    static void unwatchWindow(QWidget *window);
    static bool isWatching(const QWidget *window);
};
