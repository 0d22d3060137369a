/*
 * Keeps the crash client in step with the stored answer and finds the moment to ask for one.
 * Activation moves old keys over, observes the stored answer and, while there is none, arms a
 * timer whose ticks run performCheck(). A tick asks once shouldPrompt() and canPromptNow() have
 * held over consecutive ticks; the answer goes into the user defaults, and followStoredAnswer()
 * starts or stops the client from there. A crash reported by the coordinator takes a separate path
 * through presentCrashFeedback(), which waits for a usable window.
 */
#include "crashreporting/KVCrashReportingConsent.h"

#include "crashreporting/KVApplicationWindows.h"
#include "platform/bundle/Localized.h"
#include "platform/prefs/UserDefaults.h"
#include "platform/runtime/Dispatch.h"
#include "platform/runtime/SharedService.h"
#include "platform/ui/Alert.h"
#include "platform/ui/ApplicationNotifications.h"

#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <chrono>

namespace {
QString localized(const QString &text)
{
    return KLLocalizedFromTable(text, KVCrashReportingCoordinator::StringTable);
}
} // namespace

KVCrashReportingConsent::KVCrashReportingConsent(Scheduler *scheduler)
    : m_coordinator(std::make_unique<KVCrashReportingCoordinator>())
    , m_userDefaultsKeeper(SharedService<UserDefaults>::instance())
    , m_userDefaults(*m_userDefaultsKeeper)
    , m_scheduler(Scheduler::given(scheduler))
{
}

// No keeper is held here, so the caller's userDefaults must outlive this object.
KVCrashReportingConsent::KVCrashReportingConsent(UserDefaults &userDefaults, Scheduler *scheduler)
    : m_coordinator(std::make_unique<KVCrashReportingCoordinator>())
    , m_userDefaults(userDefaults)
    , m_scheduler(Scheduler::given(scheduler))
{
}

KVCrashReportingConsent::~KVCrashReportingConsent()
{
    stopChecking();
    if (m_isObserving)
        QObject::disconnect(m_observation);
}

QDateTime KVCrashReportingConsent::now() const
{
    return m_scheduler.clock().now();
}

std::optional<bool> KVCrashReportingConsent::storedConsent() const
{
    // A boolean, or a number as an earlier release may have written it; nothing else counts.
    const PropertyList value = m_userDefaults.objectForKey(sendCrashReportsKey());
    if (const std::optional<bool> answer = value.asBoolean())
        return answer;
    // Zero means No and any other number Yes.
    if (const std::optional<double> number = value.asNumber())
        return *number != 0.0;
    return std::nullopt;
}

std::optional<QDateTime> KVCrashReportingConsent::storedDate(const QString &key) const
{
    return m_userDefaults.objectForKey(key).asDate();
}

void KVCrashReportingConsent::activate()
{
    if (m_isActive)
        return;
    m_isActive = true;

    // The handler has to be in place before followStoredAnswer() can start the client, because the
    // coordinator reports a crash once and does not keep it for a later handler. The provider must
    // therefore be set before activation.
    if (m_tellwickProvider) {
        QPointer<KVCrashReportingConsent> weakSelf(this);
        m_coordinator->setOnCrashDetected([weakSelf](const QString &eventId) {
            dispatchMain([weakSelf, eventId] {
                if (weakSelf)
                    weakSelf->presentCrashFeedback(eventId, weakSelf->m_timing.feedbackRetryCount);
            });
        });
    }

    // Comes before the observer is added, so a moved answer reaches the client through
    // followStoredAnswer() below.
    migrateLegacyKeys();

    if (!m_isObserving) {
        m_isObserving = true;
        m_observation = m_userDefaults.observe(sendCrashReportsKey(), this, [this] { storedAnswerChanged(); });
    }

    followStoredAnswer();

    // A helper follows the stored answer but neither records a first launch nor asks.
    if (m_isHelper)
        return;
    // Any stored value stays, even one that is no date; deciding about the first day
    // treats such a value as absent.
    if (m_userDefaults.objectForKey(firstLaunchDateKey()).isNull())
        m_userDefaults.setDate(now(), firstLaunchDateKey());
    if (!storedConsent())
        scheduleCheck();
}

// Clears both flags, so a later activate() observes and checks anew.
void KVCrashReportingConsent::invalidate()
{
    stopChecking();
    if (m_isObserving) {
        QObject::disconnect(m_observation);
        m_isObserving = false;
    }
    m_isActive = false;
}

void KVCrashReportingConsent::followStoredAnswer()
{
    // A missing answer counts as No: the client needs an explicit Yes to run.
    if (storedConsent().value_or(false))
        m_coordinator->start();
    else
        m_coordinator->stop();
}

void KVCrashReportingConsent::migrateLegacyKeys()
{
    if (m_legacyKeys.isEmpty())
        return;
    // An answer under the current key wins over old ones. Otherwise the first old key with a
    // usable value decides: if the first holds text and the second 0, the text is passed over and
    // No is stored.
    if (!storedConsent()) {
        for (const QString &key : std::as_const(m_legacyKeys)) {
            const PropertyList value = m_userDefaults.objectForKey(key);
            std::optional<bool> answer = value.asBoolean();
            if (!answer && value.asNumber())
                answer = *value.asNumber() != 0.0;
            if (answer) {
                m_userDefaults.setBool(*answer, sendCrashReportsKey());
                break;
            }
        }
    }
    // Reads the answer again, so old keys are removed only once an answer exists under the current
    // key.
    if (storedConsent()) {
        for (const QString &key : std::as_const(m_legacyKeys))
            m_userDefaults.removeObjectForKey(key);
    }
}

void KVCrashReportingConsent::scheduleCheck()
{
    // A second pass would add a second set of interruption observers.
    if (m_checkTimer)
        return;
    m_readySince.reset();
    armTimer(m_timing.initialDelay);

    // A tick sees only the state at its own moment. These observers catch an interruption that
    // begins and ends between two ticks, and make the calm period start over.
    m_interruptionCenter = SharedService<NotificationCenter>::instance();
    for (const QString &name :
        { ApplicationNotifications::WillResignActiveNotification, ApplicationNotifications::WindowWillBeginSheetNotification }) {
        m_interruptionObservers.push_back(
            m_interruptionCenter->addObserver(this, name, nullptr, [this](const Notification &) { m_readySince.reset(); }));
    }
}

void KVCrashReportingConsent::armTimer(std::chrono::milliseconds delay)
{
    // A repeating timer: the next tick is armed before this one's work, which may disarm it.
    m_checkTimer = m_scheduler.schedule(
        std::max(delay, std::chrono::milliseconds(0)),
        [this] {
            armTimer(m_timing.checkInterval);
            performCheck();
        },
        this);
}

void KVCrashReportingConsent::stopChecking()
{
    if (m_checkTimer) {
        m_scheduler.cancel(m_checkTimer);
        m_checkTimer = 0;
    }
    m_readySince.reset();
    // The center is kept from scheduleCheck(), so the ids go back to the one that issued them.
    // With nothing armed this method changes nothing.
    if (m_interruptionCenter) {
        for (NotificationCenter::ObserverId id : m_interruptionObservers)
            m_interruptionCenter->removeObserver(id);
    }
    m_interruptionObservers.clear();
    m_interruptionCenter.reset();
}

void KVCrashReportingConsent::performCheck()
{
    if (!m_isActive || storedConsent()) {
        stopChecking();
        return;
    }
    // One unfit tick discards the calm time gathered so far.
    if (!shouldPrompt() || !canPromptNow()) {
        m_readySince.reset();
        return;
    }
    const QDateTime t = now();
    // A clock set back starts the calm moment over instead of holding it open until the
    // clock has caught up.
    if (!m_readySince || *m_readySince > t) {
        m_readySince = t;
        return;
    }
    // The tenth of slack absorbs timer jitter: with the defaults 27 s suffice, so a tick arriving
    // after 29.9 s still counts instead of costing another 30 s. The first tick at 60 s starts the
    // calm period and the next, at about 90 s, can ask.
    if (std::chrono::milliseconds(m_readySince->msecsTo(t)) < m_timing.settleInterval * 9 / 10)
        return;
    // Disarmed while the alert is up, so that no tick runs inside its event loop.
    stopChecking();
    // The object may be destroyed while the alert's event loop runs, so no member is touched
    // before this pointer is tested.
    QPointer<KVCrashReportingConsent> weakSelf(this);
    const Answer answer = presentAlert();
    if (!weakSelf)
        return;
    recordAnswer(answer);
    // After Later no answer is stored, so ticks resume and shouldPrompt() holds the question back
    // until the deferral is over. If invalidate() ran during the alert, nothing is armed.
    if (m_isActive && !storedConsent())
        scheduleCheck();
}

bool KVCrashReportingConsent::shouldPrompt() const
{
    if (!m_isActive || m_isHelper || storedConsent())
        return false;
    const QDateTime n = now();
    if (const std::optional<QDateTime> firstLaunch = storedDate(firstLaunchDateKey())) {
        // Compares local calendar days, not 24 hours: after a first launch at 23:50 the question
        // is allowed from midnight.
        if (firstLaunch->toLocalTime().date() == n.toLocalTime().date())
            return false;
    }
    if (const std::optional<QDateTime> deferred = storedDate(deferredDateKey())) {
        // The distance counts in both directions. If the clock was set back and the deferral now
        // lies ten days ahead, it no longer blocks, where a signed comparison would block for over
        // two weeks.
        if (std::chrono::abs(std::chrono::milliseconds(deferred->msecsTo(n))) < m_timing.deferralInterval)
            return false;
    }
    return m_eligibility ? m_eligibility() : true;
}

bool KVCrashReportingConsent::canPromptNow() const
{
    // A test that was set replaces the default one, while the gate is an additional condition.
    if (!(m_canPresentAlert ? m_canPresentAlert() : defaultCanPresentAlert()))
        return false;
    return m_promptGate ? m_promptGate() : true;
}

bool KVCrashReportingConsent::defaultCanPresentAlert()
{
    if (!KVApplicationWindows::isApplicationActive() || KVApplicationWindows::hasModalWindow())
        return false;
    // An active sheet becomes the chosen window itself, so isSheet() has to reject it;
    // hasAttachedSheet() finds one that covers the chosen window.
    QWidget *window = KVApplicationWindows::keyWindow();
    if (!window)
        window = KVApplicationWindows::mainWindow();
    return window && window->isVisible() && !KVApplicationWindows::isSheet(window)
        && !KVApplicationWindows::hasAttachedSheet(window);
}

KVCrashReportingConsent::Answer KVCrashReportingConsent::presentAlert()
{
    const QString name = KVCrashReportingCoordinator::applicationName();
    Alert alert;
    alert.setMessageText(KLFormat(localized(QStringLiteral("Help us improve %@.")), name));
    alert.setInformativeText(localized(QStringLiteral(
        "Allow %1$@ to automatically upload crash reports should %1$@ ever crash. Reports contain technical details "
        "about the crash, your Mac and %1$@, but not your name or email address.\n\nYou can change this at any time "
        "in %1$@ Settings."))
                                 .replace(QStringLiteral("%1$@"), name));
    alert.addButtonWithTitle(localized(QStringLiteral("Yes")));
    alert.addButtonWithTitle(localized(QStringLiteral("Maybe Later")));
    alert.addButtonWithTitle(localized(QStringLiteral("No")));
    // The codes follow the order in which the buttons were added, so reordering them changes the
    // answers. Any code other than the first and third counts as Later, never as a refusal.
    switch (alert.runModal()) {
    case Alert::FirstButtonReturn:
        return Answer::Yes;
    case Alert::ThirdButtonReturn:
        return Answer::No;
    default:
        return Answer::Later;
    }
}

void KVCrashReportingConsent::recordAnswer(Answer answer)
{
    if (answer == Answer::Later) {
        m_userDefaults.setDate(now(), deferredDateKey());
        return;
    }
    m_userDefaults.removeObjectForKey(deferredDateKey());
    m_userDefaults.setBool(answer == Answer::Yes, sendCrashReportsKey());
    // Called directly so that the answer takes effect even without the observer. If the observer
    // has already run, start() and stop() return at once when the client is in the wanted state.
    followStoredAnswer();
}

void KVCrashReportingConsent::storedAnswerChanged()
{
    if (!m_isActive)
        return;
    followStoredAnswer();
    if (storedConsent())
        stopChecking();
}

void KVCrashReportingConsent::presentCrashFeedback(const QString &eventId, int retriesLeft)
{
    // Tested again on each retry, so an answer changed to No in the meantime ends the attempts.
    if (!m_coordinator->isRunning() || !m_tellwickProvider)
        return;
    TellwickIO *tellwick = m_tellwickProvider();
    if (!tellwick)
        return;
    if (KVApplicationWindows::hasModalWindow()
        || (!KVApplicationWindows::mainWindow() && !KVApplicationWindows::keyWindow())) {
        // With the defaults there are six attempts, the first and five retries 2 s apart; after
        // about 10 s the offer is dropped.
        if (retriesLeft <= 0)
            return;
        m_scheduler.schedule(
            std::max(m_timing.feedbackRetryDelay, std::chrono::milliseconds(0)),
            [this, eventId, retriesLeft] { presentCrashFeedback(eventId, retriesLeft - 1); }, this);
        return;
    }
    // The null window leaves the choice to the coordinator. Its result is not used, so an offer it
    // declines is not retried.
    m_coordinator->presentFeedbackForEventIdWindowTellwick(eventId, nullptr, *tellwick);
}
