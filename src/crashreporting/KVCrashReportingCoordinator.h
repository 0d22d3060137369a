#pragma once

#include "frameworks/tellwick/TellwickIODelegate.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QWidget;

// Stands between the application and the crash-reporting client: starts it with the
// connection string of the Info.plist ("KVReporterDSN"), hands the previous run's crash
// event to onCrashDetected once, offers a feedback window for that crash through the
// support object and passes a sent crash message to the client as feedback tied to the
// event. Main thread.
class KVCrashReportingCoordinator : public QObject, public TellwickIODelegate
{
    Q_OBJECT
public:
    static inline const QString DSNKey = QStringLiteral("KVReporterDSN");
    static inline const QString IssuesURLKey = QStringLiteral("KVReporterIssuesURL");
    static inline const QString LastInteractiveCrashReportKey = QStringLiteral("LastInteractiveCrashReport");
    static inline const QString EventIdMetaDataKey = QStringLiteral("reporterEventId");
    static inline const QString CrashReportMetaDataKey = QStringLiteral("CrashReport");
    static inline const QString StringTable = QStringLiteral("KVCrashReporting");

    KVCrashReportingCoordinator();
    // Does not close the client: it belongs to the process.
    ~KVCrashReportingCoordinator() override;

    // Starts the client unless it runs; without a usable connection string it stays off and
    // one line is logged per coordinator.
    void start();
    void stop();
    // Whether the client was actually started by start() and not stopped since.
    bool isRunning() const { return m_isStarted; }

    // Receives the identifier (UUID text) of the previous run's crash event, at most once.
    std::function<void(const QString &)> onCrashDetected() const { return m_onCrashDetected; }
    void setOnCrashDetected(std::function<void(const QString &)> handler) { m_onCrashDetected = std::move(handler); }

    // Shows the support window prepared for the crash eventId, for window or else the
    // main or key window. False when there is no window or one was offered within 24 hours.
    bool presentFeedbackForEventIdWindowTellwick(const QString &eventId, QWidget *window, TellwickIO &tellwick);

    // The application's display name.
    static QString applicationName();

    void tellwickWillPresentWindow(TellwickIO &tellwick) override;
    void tellwickDidSendMessage(TellwickIO &tellwick, const TellwickIOMessage &message) override;

private:
    void handleCrashedEvent(const QString &eventId);
    void restoreTellwick(TellwickIO &tellwick);
    bool offeredFeedbackRecently() const;

    bool m_isStarted = false;
    bool m_didLogMissingDSN = false;
    bool m_didReportCrash = false;
    bool m_isHoldingTellwick = false;
    QPointer<QObject> m_savedTellwickDelegate;
    bool m_isPresentingFeedback = false;
    std::function<void(const QString &)> m_onCrashDetected;
};
