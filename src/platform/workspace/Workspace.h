#pragma once

#include "platform/bundle/Bundle.h"
#include "platform/runtime/Error.h"
#include "platform/runtime/Scheduler.h"
#include "platform/workspace/ProcessTable.h"
#include "platform/workspace/RunningApplication.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QSet>
#include <QSocketNotifier>
#include <QUrl>

#include <memory>
#include <optional>
#include <unordered_map>

// Applications of the account and the processes that run them. Applications are bundles
// in ~/Applications and /Applications; a running application is a process whose
// executable lies in a bundle's Contents/MacOS/ (found through /proc). Main thread.
//
// Launch and termination notices are delivered while anything is connected to them.
// While this program is the active application the process list is compared once a
// second, and at once when it becomes active; while it is not, nothing polls: the end of
// each running application's process is watched through a descriptor (a pidfd), and
// launches are noticed when the program becomes active again. A table that cannot watch
// a process keeps the polling going. Without observers nothing polls or watches.
//
// The process list is read at most once per turn of the event loop (pollNow() and a
// launch read it again); while every application's end is watched, a read looks only at
// the processes started since the last one.
//
// The polling and the caches' notion of now come from the scheduler (the main scheduler
// when none is given), the processes from the process table.
class Workspace : public QObject
{
    Q_OBJECT
public:
    explicit Workspace(QObject *parent = nullptr);
    explicit Workspace(
        std::shared_ptr<const ProcessTable> processes, Scheduler *scheduler = nullptr, QObject *parent = nullptr);
    ~Workspace() override;

    // The process-wide workspace; tests install their own with ScopedOverride<Workspace>.
    static Workspace *sharedWorkspace();
    static std::shared_ptr<Workspace> makeDefaultService();

    // One record per bundle identifier (its first process), this program included when
    // it runs from a bundle; in process-identifier order.
    virtual QList<RunningApplication> runningApplications();
    QList<RunningApplication> runningApplicationsWithBundleIdentifier(const QString &bundleIdentifier);
    // This program, whether it runs from a bundle or not.
    virtual RunningApplication currentApplication();

    // The bundle of the application with that identifier (compared without regard to
    // case), or empty.
    virtual QString urlForApplicationWithBundleIdentifier(const QString &bundleIdentifier);
    // The same for many identifiers at once, from one look at the application folders
    // (each identifier as given maps to its bundle, or to an empty path).
    QHash<QString, QString> urlsForApplicationsWithBundleIdentifiers(const QStringList &bundleIdentifiers);
    // Starts reading, on other threads, what the first look at the running and the
    // installed applications needs (the process table, the system's when none is given,
    // and the bundles' Info.plist files), so that the look finds it read; a look waits for
    // it to end. For the program's start, while its windows are being built. The first
    // look at that table in the same turn of the event loop takes its listing.
    static void prefetchApplications(std::shared_ptr<const ProcessTable> processes = nullptr);
    // The bundles themselves, as that look made them; an identifier without a bundle is
    // left out.
    QHash<QString, Bundle> bundlesForApplicationsWithBundleIdentifiers(const QStringList &bundleIdentifiers);
    // The bundle's icon when Qt can read it, else a generic application icon. The same
    // path answers the same icon object (same cache key) while the file is unchanged.
    virtual QIcon iconForFile(const QString &path);
    // The same for a bundle made already, which is not made again.
    QIcon iconForBundle(const Bundle &bundle);
    // Starts the bundle's executable detached, without bringing it forward.
    virtual bool launchApplicationAtPath(const QString &bundlePath, qint64 *processIdentifier, Error *error);
    // Opens a web page or file in the user's preferred application (the browser for
    // http and https); false when nothing could be asked to open it.
    virtual bool openURL(const QUrl &url);

    // The program reports activations it learns of (its own, for instance).
    void noteApplicationActivated(const RunningApplication &application);

    // ~/Applications (HOME as it is now), then /Applications.
    static QStringList applicationFolders();

    // Compares the process list with the last one and sends the notices; the polling
    // calls it, tests may call it directly.
    void pollNow();
    bool isPolling() const { return m_pollScheduler != nullptr; }
    // Whether this program is the active application. Follows the GUI application's state
    // when there is one (a program without one counts as active); tests set it.
    bool isApplicationActive() const { return m_active; }
    void setApplicationActive(bool active);
    // Processes whose end is being watched.
    qsizetype watchedProcessCount() const { return qsizetype(m_watches.size()); }

    static constexpr std::chrono::milliseconds PollInterval { 1000 };
    static inline const QString ErrorDomain = QStringLiteral("Workspace");
    enum ErrorCode { NotAnApplication = 1, NoExecutable = 2, LaunchFailed = 3 };

signals:
    void didLaunchApplication(const RunningApplication &application);
    void didTerminateApplication(const RunningApplication &application);
    void didActivateApplication(const RunningApplication &application);

protected:
    void connectNotify(const QMetaMethod &signal) override;
    void disconnectNotify(const QMetaMethod &signal) override;
    // The bundle at a path (its Info.plist read again only when it changed).
    const Bundle &cachedBundle(const QString &path);

private:
    struct CachedFolder
    {
        QDateTime modified;
        QDateTime readAt;
        QList<QDateTime> subfolders;
        QStringList bundles;
    };
    struct CachedIcon
    {
        QDateTime modified;
        QIcon icon;
    };

    // A process of an application, with what was made of it when it was first seen.
    struct KnownProcess
    {
        quint64 startTime = 0;
        QString executable;
        RunningApplication application; // no bundle identifier: not an application
    };
    struct Watch
    {
        quint64 startTime = 0;
        UniqueFd descriptor;
        bool ended = false; // the descriptor said so
    };

    bool isObserved() const;
    bool needsPolling() const { return m_active || m_unwatchable; }
    void takeBaseline();
    void updatePolling();
    void schedulePoll();
    void stopPolling();
    void stopWatching();
    // Reads the process table again when it was not read in this turn (or when forced).
    void refreshProcesses(bool force);
    QList<RunningApplication> applicationsFromProcesses();
    void markFresh();
    void watchTerminations();
    void processEnded(qint64 processIdentifier);
    void collectEndedWatches();
    // The watches whose descriptors became readable, taken out of the set.
    std::vector<qint64> takeEndedWatches();
    // While polling, each poll looks at the descriptors itself: the event loop need not
    // wake for them.
    void listenForEnds(bool listen);
    QDateTime now() const { return Scheduler::given(m_scheduler).clock().now(); }
    RunningApplication recordFor(qint64 processIdentifier, const QString &executable, const Bundle &bundle);
    const QStringList &bundlesInFolder(const QString &folder);
    // Reads the application folders' bundles into m_identifierIndex, several at a time.
    void indexApplicationFolders();
    // Makes the bundles at those paths afresh into the cache, several at a time.
    void prepareBundles(const QStringList &paths);
    // The bundle prepareBundles() made, else the cached one.
    Bundle preparedBundle(const QString &path);
    static constexpr int MaximumBundleReaders = 6;
    static QList<QDateTime> subfolderTimes(const QString &folder);
    QIcon genericIcon();

    std::shared_ptr<const ProcessTable> m_processes;
    Scheduler *m_scheduler;
    // The scheduler the pending poll was given to (null while not polling), so that it is
    // cancelled there even when the main scheduler changed meanwhile.
    Scheduler *m_pollScheduler = nullptr;
    Scheduler::TaskId m_pollTask = 0;
    QHash<QString, RunningApplication> m_lastSeen;
    // The processes as last read, by identifier; fresh until the end of the turn.
    QHash<qint64, KnownProcess> m_known;
    bool m_knownFresh = false;
    // Reads of the table, and of those the ones that changed what is known.
    quint64 m_tableReadCount = 0;
    quint64 m_readCount = 0;
    quint64 m_polledReadCount = 0; // m_readCount as the last poll (or baseline) saw it
    QList<ProcessTable::Entry> m_entries;
    std::optional<QList<RunningApplication>> m_applications;
    // Application processes (identifier, start time) as the last poll saw them, when that
    // poll read the table itself.
    QSet<QPair<qint64, quint64>> m_lastSeenProcesses;
    QHash<QString, quint64> m_lastSeenStartTimes;
    // Processes whose descriptor said they ended; left out even while the table still
    // lists them (an ended process stays listed until its parent reaps it).
    QSet<QPair<qint64, quint64>> m_ended;
    bool m_observing = false;
    bool m_active = true;
    // Some running application's end cannot be watched: the polling goes on meanwhile.
    bool m_unwatchable = false;
    bool m_pollQueued = false;
    std::unordered_map<qint64, Watch> m_watches;
    // All watched descriptors in one set, so that a look at them costs one call however
    // many there are, and the event loop waits on one descriptor instead of hundreds.
    UniqueFd m_endsSet;
    std::unique_ptr<QSocketNotifier> m_endsNotifier;
    bool m_listeningForEnds = true;
    // Every application process known is watched: with nothing started since, the
    // descriptors alone tell what changed.
    bool m_everyApplicationWatched = false;
    QHash<QString, Bundle> m_bundles;
    // Paths of m_bundles made or checked afresh in this turn of the event loop.
    QSet<QString> m_bundlesCheckedInTurn;
    QHash<QString, CachedFolder> m_folders;
    // While a look-up of many identifiers runs: case-folded identifier -> first bundle.
    std::optional<QHash<QString, QString>> m_identifierIndex;
    QHash<QString, CachedIcon> m_icons;
    QIcon m_genericIcon;
};
