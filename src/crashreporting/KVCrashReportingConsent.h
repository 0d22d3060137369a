#pragma once

#include "crashreporting/KVCrashReportingCoordinator.h"

#include "platform/notify/NotificationCenter.h"
#include "platform/runtime/Scheduler.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class TellwickIO;
class UserDefaults;

// The user's answer to whether crash reports may be sent. It starts or stops the client
// as the stored answer says (also when someone else writes it), asks the question at a
// calm moment until it gets Yes or No, and offers the crash feedback window after a crash
// of the previous run. Handlers that outlive a call hold the object weakly. Main thread.
class KVCrashReportingConsent : public QObject
{
    Q_OBJECT
public:
    enum class Answer { Yes, Later, No };

    static QString sendCrashReportsKey() { return QStringLiteral("KVReporterSendCrashReports"); }
    static QString deferredDateKey() { return QStringLiteral("KVReporterConsentDeferredDate"); }
    static QString firstLaunchDateKey() { return QStringLiteral("KVReporterConsentFirstLaunchDate"); }

    // The standard user defaults.
    explicit KVCrashReportingConsent(Scheduler *scheduler = nullptr);
    // The scheduler (none: the main one when the object is made) times the checks and
    // retries and gives the clock.
    explicit KVCrashReportingConsent(UserDefaults &userDefaults, Scheduler *scheduler = nullptr);
    // Stops the checks and the observation; the client keeps running.
    ~KVCrashReportingConsent() override;

    KVCrashReportingCoordinator &coordinator() const { return *m_coordinator; }
    UserDefaults &userDefaults() const { return m_userDefaults; }

    bool isHelper() const { return m_isHelper; }
    void setIsHelper(bool isHelper) { m_isHelper = isHelper; }
    QStringList legacyKeys() const { return m_legacyKeys; }
    void setLegacyKeys(const QStringList &keys) { m_legacyKeys = keys; }
    std::function<bool()> eligibility() const { return m_eligibility; }
    void setEligibility(std::function<bool()> eligibility) { m_eligibility = std::move(eligibility); }
    std::function<bool()> promptGate() const { return m_promptGate; }
    void setPromptGate(std::function<bool()> gate) { m_promptGate = std::move(gate); }
    std::function<TellwickIO *()> tellwickProvider() const { return m_tellwickProvider; }
    void setTellwickProvider(std::function<TellwickIO *()> provider) { m_tellwickProvider = std::move(provider); }

    void activate();
    // Leaves the active state: no checks, no observation. The client is not stopped.
    void invalidate();

    // Timing and readiness, for tests; the defaults are the program's.
    struct Timing
    {
        std::chrono::milliseconds initialDelay = std::chrono::seconds(60);
        std::chrono::milliseconds checkInterval = std::chrono::seconds(30);
        std::chrono::milliseconds settleInterval = std::chrono::seconds(30);
        std::chrono::milliseconds deferralInterval = std::chrono::days(7);
        std::chrono::milliseconds feedbackRetryDelay = std::chrono::seconds(2);
        int feedbackRetryCount = 5;
    };
    const Timing &timing() const { return m_timing; }
    void setTiming(const Timing &timing) { m_timing = timing; }
    // Whether the application can show an alert now; the default asks the application.
    void setCanPresentAlert(std::function<bool()> test) { m_canPresentAlert = std::move(test); }
    bool isChecking() const { return m_checkTimer != 0; }

private:
    std::optional<bool> storedConsent() const;
    std::optional<QDateTime> storedDate(const QString &key) const;
    bool shouldPrompt() const;
    bool canPromptNow() const;
    void migrateLegacyKeys();
    void scheduleCheck();
    void armTimer(std::chrono::milliseconds delay);
    void stopChecking();
    void performCheck();
    void recordAnswer(Answer answer);
    void storedAnswerChanged();
    void presentCrashFeedback(const QString &eventId, int retriesLeft);
    void followStoredAnswer();
    QDateTime now() const;

    static bool defaultCanPresentAlert();
    Answer presentAlert();

    std::unique_ptr<KVCrashReportingCoordinator> m_coordinator;
    std::shared_ptr<UserDefaults> m_userDefaultsKeeper;
    UserDefaults &m_userDefaults;
    Scheduler &m_scheduler;
    bool m_isHelper = false;
    QStringList m_legacyKeys;
    std::function<bool()> m_eligibility;
    std::function<bool()> m_promptGate;
    std::function<TellwickIO *()> m_tellwickProvider;

    Timing m_timing;
    std::function<bool()> m_canPresentAlert;
    bool m_isActive = false;
    bool m_isObserving = false;
    QMetaObject::Connection m_observation;
    Scheduler::TaskId m_checkTimer = 0;
    std::optional<QDateTime> m_readySince;
    std::shared_ptr<NotificationCenter> m_interruptionCenter;
    std::vector<NotificationCenter::ObserverId> m_interruptionObservers;
};
