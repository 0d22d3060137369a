/*
 * Runs the crash client and turns a support message about the previous crash into feedback for it.
 * The client reports the last run on its own thread; the event's identifier is passed to the main
 * thread and on to the handler. Offering feedback borrows the Tellwick object: its title, subject
 * flag, body, metadata and delegate are set before its window opens. The delegate calls then
 * forward the sent message and, through restoreTellwick(), return the delegate and remove the
 * crash metadata.
 */
#include "crashreporting/KVCrashReportingCoordinator.h"

#include "crashreporting/KVApplicationWindows.h"
#include "frameworks/crashclient/CrashClient.h"
#include "frameworks/tellwick/TellwickIO.h"
#include "frameworks/tellwick/TellwickIOMessage.h"
#include "platform/bundle/Bundle.h"
#include "platform/bundle/Localized.h"
#include "platform/log/SystemLog.h"
#include "platform/prefs/UserDefaults.h"
#include "platform/runtime/Dispatch.h"
#include "platform/runtime/Scheduler.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QUuid>
#include <QWidget>

#include <cerrno>
#include <cmath>

namespace {
// A missing, non-text or empty entry all give no value, so callers have one case to handle.
std::optional<QString> nonEmptyInfoString(const QString &key)
{
    const std::optional<QString> value = Bundle::mainBundle().objectForInfoDictionaryKey(key).asString();
    if (!value || value->isEmpty())
        return std::nullopt;
    return value;
}
} // namespace

KVCrashReportingCoordinator::KVCrashReportingCoordinator() = default;

KVCrashReportingCoordinator::~KVCrashReportingCoordinator() = default;

void KVCrashReportingCoordinator::start()
{
    if (m_isStarted)
        return;
    const std::optional<QString> dsn = nonEmptyInfoString(DSNKey);
    if (!dsn) {
        if (!m_didLogMissingDSN) {
            m_didLogMissingDSN = true;
            SystemLog::write(KLFormat(QStringLiteral("KVCrashReporting: no %@ in Info.plist; crash reporting stays off"), DSNKey));
        }
        return;
    }
    QPointer<KVCrashReportingCoordinator> weakSelf(this);
    // The client refuses a connection string it cannot use and logs why; the coordinator
    // then counts as stopped, so a later start tries again.
    m_isStarted = CrashClient::start([&dsn, weakSelf](CrashClientOptions &options) {
        options.dsn = *dsn;
        // Only the crash handler and uncaught-exception reporting are switched on. Enabling more
        // here could send data beyond the crash reports that the consent alert describes.
        options.sendDefaultPii = false;
        options.enableAutoSessionTracking = false;
        options.enableAutoPerformanceTracing = false;
        options.enableCrashHandler = true;
        options.enableNetworkBreadcrumbs = false;
        options.enableCaptureFailedRequests = false;
        options.enableUncaughtExceptionReporting = true;
        options.enableAppHangTracking = false;
        options.environment = QStringLiteral("production");
        // On a thread of the client: only the identifier moves on, to the main thread.
        options.onLastRunStatus = [weakSelf](CrashLastRunStatus status, const std::optional<CrashEvent> &event) {
            if (status != CrashLastRunStatus::Crashed || !event || event->eventId.isNull())
                return;
            const QString eventId = event->eventId.toString(QUuid::WithoutBraces);
            // The weak pointer is tested on the main thread, as the coordinator may be gone by the
            // time this runs.
            dispatchMain([weakSelf, eventId] {
                if (weakSelf)
                    weakSelf->handleCrashedEvent(eventId);
            });
        };
    });
}

void KVCrashReportingCoordinator::stop()
{
    if (!m_isStarted)
        return;
    // Also keeps tellwickDidSendMessage() from sending feedback while the client is closed.
    m_isStarted = false;
    CrashClient::close();
}

void KVCrashReportingCoordinator::handleCrashedEvent(const QString &eventId)
{
    // The flag survives stop(), so a restarted client that reports the same last run again causes
    // no second offer.
    if (m_didReportCrash)
        return;
    m_didReportCrash = true;
    if (m_onCrashDetected)
        m_onCrashDetected(eventId);
}

bool KVCrashReportingCoordinator::presentFeedbackForEventIdWindowTellwick(
    const QString &eventId, QWidget *window, TellwickIO &tellwick)
{
    QWidget *chosen = window;
    if (!chosen)
        chosen = KVApplicationWindows::mainWindow();
    if (!chosen)
        chosen = KVApplicationWindows::keyWindow();
    if (!chosen)
        return false;
    if (offeredFeedbackRecently())
        return false;

    // Written only after a window was found, so an attempt without one does not use up the 24
    // hours. Date and clock are the standard ones, whatever the consent object was given.
    UserDefaults::standardUserDefaults().setDate(Scheduler::main().clock().now(), LastInteractiveCrashReportKey);

    const std::optional<QString> savedTitle = tellwick.customWindowTitle();
    const bool savedUseUserSubject = tellwick.useUserSubject();
    // If an earlier offer was never sent, the delegate is still this coordinator. Saving it again
    // would lose the application's own delegate.
    if (!m_isHoldingTellwick) {
        m_isHoldingTellwick = true;
        m_savedTellwickDelegate = tellwick.delegateObject();
    }
    tellwick.setCustomWindowTitle(KLLocalizedFromTable(QStringLiteral("Crash Report"), StringTable));
    tellwick.setUseUserSubject(true);
    tellwick.setBody(KLFormat(
        KLLocalizedFromTable(QStringLiteral("%@ crashed when I tried the following:\n"), StringTable), applicationName()));

    QMap<QString, QString> metaData = tellwick.metaData().value_or(QMap<QString, QString>());
    metaData.insert(EventIdMetaDataKey, eventId);
    // The identifier is appended without a separator, so the configured text must already end with
    // one. Without that entry, a link left from an earlier offer is removed.
    if (const std::optional<QString> issuesURL = nonEmptyInfoString(IssuesURLKey))
        metaData.insert(CrashReportMetaDataKey, *issuesURL + eventId);
    else
        metaData.remove(CrashReportMetaDataKey);
    tellwick.setMetaData(metaData);
    tellwick.setDelegate(this);

    // Lets tellwickWillPresentWindow() tell this opening from an ordinary one; otherwise it would
    // strip the metadata just set.
    m_isPresentingFeedback = true;
    tellwick.presentWindow(chosen);
    m_isPresentingFeedback = false;

    // Title and subject flag go back at once, but metadata and delegate stay, because the message
    // sent later must still carry the identifier and reach this object.
    tellwick.setCustomWindowTitle(savedTitle);
    tellwick.setUseUserSubject(savedUseUserSubject);
    return true;
}

bool KVCrashReportingCoordinator::offeredFeedbackRecently() const
{
    const std::optional<QDateTime> last = UserDefaults::standardUserDefaults().dateForKey(LastInteractiveCrashReportKey);
    if (!last)
        return false;
    const qint64 distance = last->msecsTo(Scheduler::main().clock().now());
    // A date in the future counts by distance too: 23 hours ahead is recent, 25 hours ahead is
    // not.
    return std::llabs(distance) < 86400LL * 1000;
}

void KVCrashReportingCoordinator::restoreTellwick(TellwickIO &tellwick)
{
    // Without this guard a second call would replace the application's delegate with null, since
    // the saved pointer is cleared below.
    if (!m_isHoldingTellwick)
        return;
    m_isHoldingTellwick = false;
    QMap<QString, QString> metaData = tellwick.metaData().value_or(QMap<QString, QString>());
    metaData.remove(EventIdMetaDataKey);
    metaData.remove(CrashReportMetaDataKey);
    tellwick.setMetaData(metaData);
    // The saved pointer turns null if that delegate was destroyed meanwhile, so no dangling one is
    // set.
    tellwick.setDelegate(m_savedTellwickDelegate.data());
    m_savedTellwickDelegate.clear();
}

void KVCrashReportingCoordinator::tellwickWillPresentWindow(TellwickIO &tellwick)
{
    // An ordinary opening of the support window must not carry the crash's metadata.
    if (!m_isPresentingFeedback)
        restoreTellwick(tellwick);
}

void KVCrashReportingCoordinator::tellwickDidSendMessage(TellwickIO &tellwick, const TellwickIOMessage &message)
{
    const auto eventId = message.metaData.constFind(EventIdMetaDataKey);
    if (m_isStarted && eventId != message.metaData.constEnd()) {
        // Metadata is plain text, and malformed text parses to a null identifier, which could not
        // be tied to an event.
        const QUuid associated = QUuid::fromString(*eventId);
        if (associated.isNull()) {
            SystemLog::write(KLFormat(
                QStringLiteral("KVCrashReporting: %@ \"%@\" is no event identifier; no feedback sent"), EventIdMetaDataKey, *eventId));
        } else {
            CrashFeedback feedback;
            feedback.message = message.body;
            if (!message.sender.isEmpty())
                feedback.name = message.sender;
            if (!message.email.isEmpty())
                feedback.email = message.email;
            feedback.source = CrashFeedback::Source::Custom;
            feedback.associatedEventId = associated;
            CrashClient::captureFeedback(feedback);
        }
    }
    // Runs whether or not feedback was sent, so later messages do not carry this crash's
    // identifier.
    restoreTellwick(tellwick);
}

QString KVCrashReportingCoordinator::applicationName()
{
    const QString name = Bundle::mainApplicationName();
    // The fallback is glibc's name of the running executable, without its directory.
    return name.isEmpty() ? QString::fromLocal8Bit(program_invocation_short_name) : name;
}
