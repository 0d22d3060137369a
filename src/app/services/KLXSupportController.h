#pragma once

#include "KLXServiceSettings.h"

#include <QObject>
#include <QString>

#include <functional>

class TellwickIO;

// The shell's side of the support window: configures the shared support object before
// every use, opens its window, offers the two attachments through a small menu, opens
// web pages named by menu items, keeps the crash reporter's log message and gathers the
// process's console log of the last day. Main thread.
class KLXSupportController : public QObject
{
    Q_OBJECT
public:
    static inline const QString CrashReporterLogMessageKey = QStringLiteral("crashReporterLogMessage");
    static inline const QString NoEntries = QStringLiteral("No entries in console log");

    explicit KLXSupportController(KLXServiceSettings settings, QObject *parent = nullptr);

    // The shared support object, configured afresh (with a new attachments menu).
    TellwickIO &sharedTellwick();
    // argument: handed to presentWindow (the delegate, or the window to show it for).
    void openSupportAndFeedbackWindow(QObject *argument);
    // sender: a menu item whose data (or "representedObject" property) is a URL string.
    void showURL(QObject *sender);
    void attachPreferences(QObject *sender);
    void attachConsoleLog(QObject *sender);

    QString crashReporterLogMessage() const;
    // A null string removes the stored message.
    void setCrashReporterLogMessage(const QString &message);

    // Runs the log command for this process's last 24 hours and hands its text to the
    // completion on the main thread, never inside this call.
    void gatherLogContent(std::function<void(const QString &)> completion);
    // The seven arguments of the log command.
    static QStringList logArguments(const QString &processName);
    static QString processName();

private:
    KLXServiceSettings m_settings;
};
