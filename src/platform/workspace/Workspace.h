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
#include <QUrl>

#include <memory>
#include <optional>

// Applications of the account and the processes that run them. Applications are bundles
// in ~/Applications and /Applications; a running application is a process whose
// executable lies in a bundle's Contents/MacOS/ (found through /proc). Main thread.
//
// Launch and termination notices are delivered while anything is connected to them: the
// process list is then compared once a second; without observers nothing polls.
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
    // The bundle's icon when Qt can read it, else a generic application icon. The same
    // path answers the same icon object (same cache key) while the file is unchanged.
    virtual QIcon iconForFile(const QString &path);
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
    // The cached bundle at a path (re-read when its Info.plist changes).
    const Bundle &cachedBundle(const QString &path);

private:
    // runningApplications(), with every process of those applications in processes.
    QList<RunningApplication> scanRunningApplications(QSet<qint64> *processes);
    struct CachedBundle
    {
        QDateTime modified;
        QDateTime readAt;
        Bundle bundle;
    };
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

    bool isObserved() const;
    void updatePolling();
    void schedulePoll();
    void stopPolling();
    QDateTime now() const { return Scheduler::given(m_scheduler).clock().now(); }
    RunningApplication recordFor(qint64 processIdentifier, const QString &executable, const Bundle &bundle);
    const QStringList &bundlesInFolder(const QString &folder);
    static QList<QDateTime> subfolderTimes(const QString &folder);
    QIcon genericIcon();

    std::shared_ptr<const ProcessTable> m_processes;
    Scheduler *m_scheduler;
    // The scheduler the pending poll was given to (null while not polling), so that it is
    // cancelled there even when the main scheduler changed meanwhile.
    Scheduler *m_pollScheduler = nullptr;
    Scheduler::TaskId m_pollTask = 0;
    QHash<QString, RunningApplication> m_lastSeen;
    // Every process of the applications last seen, so that a relaunch between two polls
    // (no process of the identifier still running, a new one running) is noticed; the
    // scan of runningApplications() notes them in m_scannedProcesses on the way.
    QSet<qint64> m_lastSeenProcesses;
    QSet<qint64> m_scannedProcesses;
    QHash<QString, CachedBundle> m_bundles;
    QHash<QString, CachedFolder> m_folders;
    // While a look-up of many identifiers runs: case-folded identifier -> first bundle.
    std::optional<QHash<QString, QString>> m_identifierIndex;
    QHash<QString, CachedIcon> m_icons;
    QIcon m_genericIcon;
};
