#include "platform/workspace/Workspace.h"

#include "platform/launch/ApplicationLauncher.h"
#include "platform/runtime/Dispatch.h"
#include "platform/runtime/SharedService.h"
#include "platform/workspace/IconFileEngine.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMetaMethod>
#include <QPainter>
#include <QPixmap>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <dirent.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <vector>

namespace {

QDateTime modificationTime(const QString &path)
{
    return QFileInfo(path).lastModified();
}

// A cached entry holds while the file's time is the one seen when it was read, and that
// time was already some seconds old then: a change made in the same tick of the file
// system's clock keeps the time and would otherwise go unseen.
bool cacheHolds(const QDateTime &cached, const QDateTime &current, const QDateTime &readAt)
{
    // Two missing files have equal but invalid times, so validity is checked too and a missing
    // file is looked at again on each call. With a file changed at 12:00:00, a reading at 12:00:01
    // is not reused, one at 12:00:02 is.
    return cached == current && cached.isValid() && cached.secsTo(readAt) >= 2;
}

// The folders inside a folder (links to folders too), in name order: one pass over the
// listing, looking further only at entries whose type it leaves open.
QStringList subfolderNames(const QString &folder)
{
    QStringList names;
    const QByteArray native = QFile::encodeName(folder);
    DIR *listing = ::opendir(native.constData());
    if (!listing)
        return names;
    while (const dirent *entry = ::readdir(listing)) {
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        bool isFolder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat status
            {
            };
            isFolder = ::stat((native + '/' + name).constData(), &status) == 0 && S_ISDIR(status.st_mode);
        }
        if (isFolder)
            names.append(QFile::decodeName(name));
    }
    ::closedir(listing);
    std::sort(names.begin(), names.end());
    return names;
}

// Of the bundles that hold executables, applications are the ".app" ones.
QString applicationBundleForExecutable(const QString &executable)
{
    const QString bundle = Bundle::bundlePathForExecutable(executable);
    return bundle.endsWith(QLatin1String(".app")) ? bundle : QString();
}

// Makes the bundles at those paths, several at a time (bundles are safe to make anywhere),
// and with `named` looks up their names too, which the bundles keep.
std::vector<std::optional<Bundle>> makeBundles(const QStringList &paths, int maximumReaders, bool named = false)
{
    const qsizetype count = paths.size();
    std::vector<std::optional<Bundle>> made { size_t(count) };
    runConcurrently(size_t(count), 32, maximumReaders, [&](std::size_t i) {
        made[i].emplace(paths.at(qsizetype(i)));
        if (named)
            made[i]->displayName();
    });
    return made;
}

// The prefetch started at the program's start: its two parts, while they run.
struct Prefetch
{
    std::mutex lock;
    std::condition_variable ended;
    bool started = false;
    bool readingProcesses = false;
    bool readingFolders = false;
    // What it made, each for the first look to take while its Info.plist is unchanged.
    QHash<QString, Bundle> bundles;
    // Its listing of the process table, for the first look in the same turn of the event
    // loop to take instead of listing again: a later look lists for itself.
    std::shared_ptr<const ProcessTable> table;
    std::optional<QList<ProcessTable::Entry>> listing;
    bool listingExpired = false;
};

Prefetch &prefetch()
{
    static Prefetch state;
    return state;
}

void awaitPrefetch(bool Prefetch::*part)
{
    Prefetch &state = prefetch();
    std::unique_lock lock(state.lock);
    state.ended.wait(lock, [&state, part] { return !(state.*part); });
}

void endPrefetch(bool Prefetch::*part, const QStringList &paths, std::vector<std::optional<Bundle>> &&made)
{
    Prefetch &state = prefetch();
    const std::lock_guard lock(state.lock);
    for (qsizetype i = 0; i < paths.size(); ++i)
        state.bundles.insert(paths.at(i), std::move(*made[size_t(i)]));
    state.*part = false;
    state.ended.notify_all();
}

void keepPrefetchedListing(std::shared_ptr<const ProcessTable> table, QList<ProcessTable::Entry> entries)
{
    Prefetch &state = prefetch();
    const std::lock_guard lock(state.lock);
    if (state.listingExpired)
        return;
    state.table = std::move(table);
    state.listing = std::move(entries);
}

void expirePrefetchedListing()
{
    Prefetch &state = prefetch();
    const std::lock_guard lock(state.lock);
    state.listingExpired = true;
    state.table.reset();
    state.listing.reset();
}

// The prefetch's listing of that table, once.
std::optional<QList<ProcessTable::Entry>> takePrefetchedListing(const ProcessTable *table)
{
    Prefetch &state = prefetch();
    const std::lock_guard lock(state.lock);
    if (!state.listing || state.table.get() != table)
        return std::nullopt;
    std::optional<QList<ProcessTable::Entry>> listing = std::move(state.listing);
    state.listing.reset();
    state.table.reset();
    return listing;
}

// The bundles the prefetch made at those paths, each taken once (none where it made none).
std::vector<std::optional<Bundle>> takePrefetched(const QStringList &paths)
{
    std::vector<std::optional<Bundle>> bundles { size_t(paths.size()) };
    Prefetch &state = prefetch();
    const std::lock_guard lock(state.lock);
    if (state.bundles.isEmpty())
        return bundles;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const auto found = state.bundles.constFind(paths.at(i));
        if (found == state.bundles.cend())
            continue;
        bundles[size_t(i)] = *found;
        state.bundles.erase(found);
    }
    return bundles;
}
} // namespace

Workspace::Workspace(QObject *parent)
    : Workspace(ProcessTable::system(), nullptr, parent)
{ }

Workspace::Workspace(std::shared_ptr<const ProcessTable> processes, Scheduler *scheduler, QObject *parent)
    : QObject(parent)
    , m_processes(processes ? std::move(processes) : ProcessTable::system())
    , m_scheduler(scheduler)
{
    qRegisterMetaType<RunningApplication>();
    if (auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        m_active = QGuiApplication::applicationState() == Qt::ApplicationActive;
        connect(application, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) { setApplicationActive(state == Qt::ApplicationActive); });
    }
}

Workspace::~Workspace()
{
    stopPolling();
    stopWatching();
}

Workspace *Workspace::sharedWorkspace()
{
    return &SharedService<Workspace>::get();
}

std::shared_ptr<Workspace> Workspace::makeDefaultService()
{
    return makeApplicationOwnedService<Workspace>();
}

QStringList Workspace::applicationFolders()
{
    QStringList folders;
    const QString home = qEnvironmentVariable("HOME");
    // With an empty HOME the first path would come out as "/Applications" and be listed twice.
    if (!home.isEmpty())
        folders.append(QDir::cleanPath(home + QStringLiteral("/Applications")));
    folders.append(QStringLiteral("/Applications"));
    return folders;
}

void Workspace::prepareBundles(const QStringList &paths)
{
    // Hundreds of Info.plist files at launch: read on several threads, each bundle on its
    // own. A bundle the start-up prefetch made stands while its Info.plist is unchanged;
    // the looks that tell are shared out the same way. One made or checked in this turn
    // already is current.
    QStringList unchecked;
    unchecked.reserve(paths.size());
    for (const QString &path : paths) {
        if (!m_bundlesCheckedInTurn.contains(path))
            unchecked.append(path);
    }
    std::vector<std::optional<Bundle>> made = takePrefetched(unchecked);
    runConcurrently(made.size(), 32, MaximumBundleReaders, [&](std::size_t i) {
        if (!made[i] || !made[i]->isUnchanged())
            made[i].emplace(unchecked.at(qsizetype(i)));
    });
    m_bundles.reserve(m_bundles.size() + unchecked.size());
    if (m_bundlesCheckedInTurn.isEmpty() && !unchecked.isEmpty())
        QMetaObject::invokeMethod(
            this, [this] { m_bundlesCheckedInTurn.clear(); }, Qt::QueuedConnection);
    for (qsizetype i = 0; i < unchecked.size(); ++i) {
        m_bundles.insert(unchecked.at(i), std::move(*made[size_t(i)]));
        m_bundlesCheckedInTurn.insert(unchecked.at(i));
    }
}

void Workspace::prefetchApplications(std::shared_ptr<const ProcessTable> processes)
{
    Prefetch &state = prefetch();
    {
        const std::lock_guard lock(state.lock);
        if (state.started)
            return;
        state.started = state.readingProcesses = state.readingFolders = true;
    }
    // The listing stands for the turn of the event loop it was made in, as the
    // workspace's own do; without an event loop to end the turn it is not kept.
    const bool keepListing = QCoreApplication::instance() != nullptr;
    if (keepListing)
        QMetaObject::invokeMethod(QCoreApplication::instance(), &expirePrefetchedListing, Qt::QueuedConnection);
    if (!processes)
        processes = ProcessTable::system();
    // What is read here stays in the process table and the Info.plist cache, where the
    // first look finds it, with the bundles made and named. Both parts run at
    // once; running applications of the application folders are left to the second, so
    // that no Info.plist is read twice.
    const QStringList folders = applicationFolders();
    dispatchBackground([folders, processes, keepListing] {
        const auto inFolders = [&folders](const QString &bundlePath) {
            const QFileInfo bundle(bundlePath);
            const QFileInfo parent(bundle.path());
            return folders.contains(parent.filePath())
                || (!parent.fileName().endsWith(QLatin1String(".app")) && folders.contains(parent.path()));
        };
        QStringList paths;
        QSet<QString> listed;
        const QList<ProcessTable::Entry> entries = processes->processes();
        if (keepListing)
            keepPrefetchedListing(processes, entries);
        for (const ProcessTable::Entry &entry : entries) {
            const QString bundlePath = applicationBundleForExecutable(entry.executablePath);
            if (!bundlePath.isEmpty() && !listed.contains(bundlePath) && !inFolders(bundlePath)) {
                listed.insert(bundlePath);
                paths.append(bundlePath);
            }
        }
        endPrefetch(&Prefetch::readingProcesses, paths, makeBundles(paths, MaximumBundleReaders, true));
    });
    dispatchBackground([folders] {
        QStringList paths;
        for (const QString &folder : folders) {
            for (const QString &name : subfolderNames(folder)) {
                const QString path = folder + QLatin1Char('/') + name;
                if (name.endsWith(QLatin1String(".app"))) {
                    paths.append(path);
                    continue;
                }
                for (const QString &inner : subfolderNames(path)) {
                    if (inner.endsWith(QLatin1String(".app")))
                        paths.append(path + QLatin1Char('/') + inner);
                }
            }
        }
        endPrefetch(&Prefetch::readingFolders, paths, makeBundles(paths, MaximumBundleReaders, true));
    });
}

Bundle Workspace::preparedBundle(const QString &path)
{
    const auto found = m_bundles.constFind(path);
    return found != m_bundles.cend() ? *found : cachedBundle(path);
}

const Bundle &Workspace::cachedBundle(const QString &path)
{
    // Bundles share their Info.plist reads: this costs a look at the file's stamp, and a
    // read only when it changed.
    auto found = m_bundles.find(path);
    if (found == m_bundles.end())
        found = m_bundles.insert(path, Bundle(path));
    else
        *found = Bundle(path);
    return *found;
}

RunningApplication Workspace::recordFor(qint64 processIdentifier, const QString &executable, const Bundle &bundle)
{
    RunningApplication application;
    application.processIdentifier = processIdentifier;
    application.executablePath = executable;
    application.bundlePath = bundle.bundlePath();
    application.bundleIdentifier = bundle.bundleIdentifier();
    application.localizedName = bundle.displayName();
    application.activationPolicy = bundle.activationPolicy();
    return application;
}

void Workspace::refreshProcesses(bool force)
{
    if (m_knownFresh && !force)
        return;
    collectEndedWatches();
    awaitPrefetch(&Prefetch::readingProcesses);
    awaitPrefetch(&Prefetch::readingFolders);
    // While every application process is watched and none ended, the descriptors tell
    // of ends: the table need only look for what started. The first look takes the
    // start-up prefetch's listing when it comes in the same turn.
    const bool keepingEnded = m_readCount > 0 && m_ended.isEmpty() && m_everyApplicationWatched;
    std::optional<QList<ProcessTable::Entry>> prefetched;
    if (m_readCount == 0)
        prefetched = takePrefetchedListing(m_processes.get());
    const QList<ProcessTable::Entry> entries = prefetched ? std::move(*prefetched)
        : keepingEnded                                    ? m_processes->processesKeepingEnded()
                                                          : m_processes->processes();
    ++m_tableReadCount;
    markFresh();
    // The table hands out the same list while nothing changed: nothing to do then.
    if (m_ended.isEmpty() && m_readCount > 0 && entries.constData() == m_entries.constData()
        && entries.size() == m_entries.size())
        return;
    m_entries = entries;
    m_applications.reset();
    ++m_readCount;
    m_everyApplicationWatched = false; // until the watches follow
    QStringList newBundles;
    QSet<QString> listed;
    for (const ProcessTable::Entry &entry : entries) {
        const auto previous = m_known.constFind(entry.processIdentifier);
        if (previous != m_known.cend() && previous->startTime == entry.startTime
            && previous->executable == entry.executablePath)
            continue;
        const QString bundlePath = applicationBundleForExecutable(entry.executablePath);
        if (!bundlePath.isEmpty() && !listed.contains(bundlePath)) {
            listed.insert(bundlePath);
            newBundles.append(bundlePath);
        }
    }
    prepareBundles(newBundles);
    QHash<qint64, KnownProcess> known;
    known.reserve(entries.size());
    QSet<QPair<qint64, quint64>> ended;
    for (const ProcessTable::Entry &entry : entries) {
        if (!m_ended.isEmpty() && m_ended.contains({ entry.processIdentifier, entry.startTime })) {
            ended.insert({ entry.processIdentifier, entry.startTime });
            continue;
        }
        // A process runs what it ran when first seen; only new ones are looked at.
        const auto previous = m_known.constFind(entry.processIdentifier);
        if (previous != m_known.cend() && previous->startTime == entry.startTime
            && previous->executable == entry.executablePath) {
            known.insert(entry.processIdentifier, *previous);
            continue;
        }
        KnownProcess process { entry.startTime, entry.executablePath, {} };
        const QString bundlePath = applicationBundleForExecutable(entry.executablePath);
        if (!bundlePath.isEmpty()) {
            const Bundle bundle = preparedBundle(bundlePath);
            if (!bundle.bundleIdentifier().isEmpty())
                process.application = recordFor(entry.processIdentifier, entry.executablePath, bundle);
        }
        known.insert(entry.processIdentifier, std::move(process));
    }
    m_known = std::move(known);
    m_ended = std::move(ended);
}

void Workspace::markFresh()
{
    if (!m_knownFresh) {
        m_knownFresh = true;
        QMetaObject::invokeMethod(
            this, [this] { m_knownFresh = false; }, Qt::QueuedConnection);
    }
}

QList<RunningApplication> Workspace::applicationsFromProcesses()
{
    if (m_applications)
        return *m_applications;
    QList<qint64> identifiers;
    for (auto it = m_known.cbegin(); it != m_known.cend(); ++it) {
        if (!it->application.bundleIdentifier.isEmpty())
            identifiers.append(it.key());
    }
    std::sort(identifiers.begin(), identifiers.end());
    QList<RunningApplication> applications;
    QSet<QString> seen;
    for (qint64 processIdentifier : std::as_const(identifiers)) {
        const RunningApplication &application = m_known.value(processIdentifier).application;
        if (seen.contains(application.bundleIdentifier))
            continue;
        seen.insert(application.bundleIdentifier);
        applications.append(application);
    }
    m_applications = applications;
    return applications;
}

QList<RunningApplication> Workspace::runningApplications()
{
    refreshProcesses(false);
    return applicationsFromProcesses();
}

QList<RunningApplication> Workspace::runningApplicationsWithBundleIdentifier(const QString &bundleIdentifier)
{
    QList<RunningApplication> matching;
    if (bundleIdentifier.isEmpty())
        return matching;
    for (const RunningApplication &application : runningApplications()) {
        if (application.bundleIdentifier == bundleIdentifier)
            matching.append(application);
    }
    return matching;
}

RunningApplication Workspace::currentApplication()
{
    const QString executable = QCoreApplication::applicationFilePath();
    const QString bundlePath = applicationBundleForExecutable(executable);
    if (!bundlePath.isEmpty()) {
        const Bundle &bundle = cachedBundle(bundlePath);
        if (!bundle.bundleIdentifier().isEmpty())
            return recordFor(QCoreApplication::applicationPid(), executable, bundle);
    }
    RunningApplication application;
    application.processIdentifier = QCoreApplication::applicationPid();
    application.executablePath = executable;
    application.localizedName = QCoreApplication::applicationName();
    return application;
}

QList<QDateTime> Workspace::subfolderTimes(const QString &folder)
{
    QList<QDateTime> times;
    for (const QString &name : subfolderNames(folder)) {
        if (!name.endsWith(QLatin1String(".app")))
            times.append(modificationTime(folder + QLatin1Char('/') + name));
    }
    return times;
}

const QStringList &Workspace::bundlesInFolder(const QString &folder)
{
    // Bundles one folder down change without touching the folder's own time, so the
    // folder time alone cannot vouch for the listing.
    const QDateTime modified = modificationTime(folder);
    auto found = m_folders.find(folder);
    if (found != m_folders.end() && cacheHolds(found->modified, modified, found->readAt)
        && found->subfolders == subfolderTimes(folder))
        return found->bundles;
    QStringList bundles;
    QList<QDateTime> subfolders;
    if (modified.isValid()) {
        // Bundles at the top level and one folder down (Utilities and the like).
        for (const QString &name : subfolderNames(folder)) {
            const QString path = folder + QLatin1Char('/') + name;
            if (name.endsWith(QLatin1String(".app"))) {
                bundles.append(path);
                continue;
            }
            subfolders.append(modificationTime(path));
            for (const QString &inner : subfolderNames(path)) {
                if (inner.endsWith(QLatin1String(".app")))
                    bundles.append(path + QLatin1Char('/') + inner);
            }
        }
    }
    return m_folders.insert(folder, CachedFolder { modified, now(), subfolders, bundles })->bundles;
}

QString Workspace::urlForApplicationWithBundleIdentifier(const QString &bundleIdentifier)
{
    if (bundleIdentifier.isEmpty())
        return {};
    // Set only while urlsForApplicationsWithBundleIdentifiers() runs. Even an empty index answers
    // here, so an unknown identifier does not start a search of the folders.
    if (m_identifierIndex)
        return m_identifierIndex->value(bundleIdentifier.toCaseFolded());
    for (const QString &folder : applicationFolders()) {
        for (const QString &path : bundlesInFolder(folder)) {
            if (cachedBundle(path).bundleIdentifier().compare(bundleIdentifier, Qt::CaseInsensitive) == 0)
                return path;
        }
    }
    return {};
}

void Workspace::indexApplicationFolders()
{
    awaitPrefetch(&Prefetch::readingFolders);
    QStringList bundles;
    for (const QString &folder : applicationFolders())
        bundles.append(bundlesInFolder(folder));
    prepareBundles(bundles);
    // Every bundle is in the cache now, which nothing changes while the identifiers are
    // read from it on several threads.
    std::vector<QString> identifiers(size_t(bundles.size()));
    runConcurrently(identifiers.size(), 64, MaximumBundleReaders, [&](std::size_t i) {
        const auto found = std::as_const(m_bundles).constFind(bundles.at(qsizetype(i)));
        if (found != m_bundles.cend())
            identifiers[i] = found->bundleIdentifier().toCaseFolded();
    });
    QHash<QString, QString> index;
    index.reserve(bundles.size());
    for (qsizetype i = 0; i < bundles.size(); ++i) {
        const QString &identifier = identifiers[size_t(i)];
        if (!identifier.isEmpty() && !index.contains(identifier))
            index.insert(identifier, bundles.at(i));
    }
    m_identifierIndex = std::move(index);
}

QHash<QString, QString> Workspace::urlsForApplicationsWithBundleIdentifiers(const QStringList &bundleIdentifiers)
{
    // Each bundle is looked at once for the whole list, not once per identifier.
    indexApplicationFolders();
    QHash<QString, QString> paths;
    for (const QString &identifier : bundleIdentifiers)
        paths.insert(identifier, urlForApplicationWithBundleIdentifier(identifier));
    m_identifierIndex.reset();
    return paths;
}

QHash<QString, Bundle> Workspace::bundlesForApplicationsWithBundleIdentifiers(const QStringList &bundleIdentifiers)
{
    indexApplicationFolders();
    QHash<QString, Bundle> bundles;
    for (const QString &identifier : bundleIdentifiers) {
        const QString path = urlForApplicationWithBundleIdentifier(identifier);
        if (!path.isEmpty())
            bundles.insert(identifier, preparedBundle(path));
    }
    m_identifierIndex.reset();
    return bundles;
}

QIcon Workspace::genericIcon()
{
    if (m_genericIcon.isNull()) {
        const QIcon themed = QIcon::fromTheme(QStringLiteral("application-x-executable"));
        const QString bundled = Bundle::mainBundle().pathForResource(QStringLiteral("GenericAppIcon"), QStringLiteral("png"));
        if (!themed.isNull()) {
            m_genericIcon = themed;
        } else if (!bundled.isEmpty() && !QIcon(bundled).isNull()) {
            m_genericIcon = QIcon(bundled);
        } else {
            // Four small tiles, drawn once when neither the theme nor the bundle has an
            // image: it reads as "an application", never as a checkbox.
            QPixmap pixmap(64, 64);
            pixmap.fill(Qt::transparent);
            QPainter painter(&pixmap);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            const QColor dark(0x7a, 0x87, 0x99);
            const QColor light(0x97, 0xa3, 0xb4);
            const QRectF tiles[] = { { 6, 6, 23, 23 }, { 35, 6, 23, 23 }, { 6, 35, 23, 23 }, { 35, 35, 23, 23 } };
            for (int i = 0; i < 4; ++i) {
                painter.setBrush(i == 0 || i == 3 ? dark : light);
                painter.drawRoundedRect(tiles[i], 6, 6);
            }
            painter.end();
            m_genericIcon = QIcon(pixmap);
        }
    }
    return m_genericIcon;
}

QIcon Workspace::iconForFile(const QString &path)
{
    // Icons need the GUI side of Qt; a core-only process has none to offer.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return {};
    const QString bundlePath = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // The sidebar asks for the icon of each running application right after the look that
    // made their bundles: made or checked in this turn, a bundle is current.
    if (m_bundlesCheckedInTurn.contains(bundlePath)) {
        const auto found = m_bundles.constFind(bundlePath);
        if (found != m_bundles.cend())
            return iconForBundle(*found);
    }
    return iconForBundle(cachedBundle(bundlePath));
}

QIcon Workspace::iconForBundle(const Bundle &bundle)
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return {};
    const QString iconFile = bundle.iconFilePath();
    if (iconFile.isEmpty())
        return genericIcon();
    const QDateTime modified = modificationTime(iconFile);
    auto found = m_icons.find(iconFile);
    if (found != m_icons.end() && found->modified == modified)
        return found->icon;
    const QIcon own = IconFileEngine::icon(iconFile, genericIcon());
    const QIcon icon = own.isNull() ? genericIcon() : own;
    m_icons.insert(iconFile, CachedIcon { modified, icon });
    return icon;
}

bool Workspace::launchApplicationAtPath(const QString &bundlePath, qint64 *processIdentifier, Error *error)
{
    const Bundle bundle(bundlePath);
    if (!bundle.isValid() || bundle.bundleIdentifier().isEmpty()) {
        if (error)
            *error = Error::make(
                ErrorDomain, NotAnApplication, QStringLiteral("\"%1\" is not an application.").arg(bundlePath));
        return false;
    }
    if (!ApplicationLauncher::executablePath(bundlePath)) {
        if (error)
            *error = Error::make(
                ErrorDomain, NoExecutable, QStringLiteral("The application \"%1\" has no executable.").arg(bundlePath));
        return false;
    }
    const ApplicationLauncher::Result launched = ApplicationLauncher::openApplication(bundlePath);
    // What runs has changed: the next question reads the table again.
    m_knownFresh = false;
    if (!launched.launched()) {
        if (error)
            *error = Error::make(ErrorDomain, LaunchFailed,
                QStringLiteral("The application \"%1\" could not be started.").arg(bundlePath), launched.error);
        return false;
    }
    if (processIdentifier)
        *processIdentifier = launched.processIdentifier;
    return true;
}

void Workspace::noteApplicationActivated(const RunningApplication &application)
{
    emit didActivateApplication(application);
}

// didActivateApplication is left out, as polling does not produce it: a receiver of that signal
// alone starts no polling.
bool Workspace::isObserved() const
{
    static const QMetaMethod launched = QMetaMethod::fromSignal(&Workspace::didLaunchApplication);
    static const QMetaMethod terminated = QMetaMethod::fromSignal(&Workspace::didTerminateApplication);
    return isSignalConnected(launched) || isSignalConnected(terminated);
}

void Workspace::takeBaseline()
{
    // The applications running when observation starts are the baseline, not launches.
    m_lastSeen.clear();
    m_lastSeenStartTimes.clear();
    m_lastSeenProcesses.clear();
    const quint64 tableReads = m_tableReadCount;
    for (const RunningApplication &application : runningApplications())
        m_lastSeen.insert(application.bundleIdentifier, application);
    m_polledReadCount = m_readCount;
    if (m_tableReadCount != tableReads || m_knownFresh) {
        for (auto it = m_known.cbegin(); it != m_known.cend(); ++it) {
            if (!it->application.bundleIdentifier.isEmpty())
                m_lastSeenProcesses.insert({ it.key(), it->startTime });
        }
        for (const RunningApplication &application : std::as_const(m_lastSeen))
            m_lastSeenStartTimes.insert(
                application.bundleIdentifier, m_known.value(application.processIdentifier).startTime);
    }
    // On the next turn: opening a descriptor for each application is no reason to keep
    // whatever started the observation (a window about to show) waiting.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_observing)
                watchTerminations();
            updatePolling();
        },
        Qt::QueuedConnection);
}

void Workspace::updatePolling()
{
    const bool observed = isObserved();
    if (observed && !m_observing) {
        m_observing = true;
        takeBaseline();
    } else if (!observed && m_observing) {
        m_observing = false;
        stopPolling();
        stopWatching();
        m_lastSeen.clear();
        m_lastSeenStartTimes.clear();
        m_lastSeenProcesses.clear();
    }
    if (!m_observing)
        return;
    if (needsPolling() && !isPolling())
        schedulePoll();
    else if (!needsPolling() && isPolling())
        stopPolling();
    listenForEnds(!isPolling());
}

void Workspace::listenForEnds(bool listen)
{
    if (listen == m_listeningForEnds)
        return;
    m_listeningForEnds = listen;
    if (m_endsNotifier)
        m_endsNotifier->setEnabled(listen);
}

std::vector<qint64> Workspace::takeEndedWatches()
{
    std::vector<qint64> ended;
    if (!m_endsSet.valid() || m_watches.empty())
        return ended;
    std::vector<epoll_event> events(std::min<size_t>(m_watches.size(), 256));
    for (;;) {
        const int count = ::epoll_wait(m_endsSet.get(), events.data(), int(events.size()), 0);
        if (count <= 0)
            break;
        for (int i = 0; i < count; ++i) {
            const qint64 processIdentifier = qint64(events[size_t(i)].data.u64);
            const auto watch = m_watches.find(processIdentifier);
            if (watch == m_watches.end() || watch->second.ended)
                continue;
            // Stays readable from now on: out of the set until the poll drops the watch.
            watch->second.ended = true;
            ::epoll_ctl(m_endsSet.get(), EPOLL_CTL_DEL, watch->second.descriptor.get(), nullptr);
            ended.push_back(processIdentifier);
        }
        if (size_t(count) < events.size())
            break;
    }
    return ended;
}

void Workspace::setApplicationActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    // Launches are not watched while inactive: becoming active looks at once.
    if (active && m_observing)
        pollNow();
    updatePolling();
}

void Workspace::schedulePoll()
{
    m_pollScheduler = &Scheduler::given(m_scheduler);
    m_pollTask = m_pollScheduler->schedule(
        PollInterval,
        [this] {
            m_pollScheduler = nullptr;
            m_pollTask = 0;
            // A receiver that went away without a disconnect notice ends the polling here.
            if (!isObserved()) {
                updatePolling();
                return;
            }
            pollNow();
            // A notice's receiver may have disconnected, or started polling again.
            updatePolling();
        },
        this);
}

void Workspace::stopPolling()
{
    if (m_pollScheduler)
        m_pollScheduler->cancel(m_pollTask);
    m_pollScheduler = nullptr;
    m_pollTask = 0;
}

void Workspace::stopWatching()
{
    m_endsNotifier.reset();
    m_endsSet = UniqueFd();
    m_watches.clear();
    m_listeningForEnds = true;
    m_everyApplicationWatched = false;
    m_unwatchable = false;
}

void Workspace::watchTerminations()
{
    // One watch per running application: its first process, as the notices name it.
    QHash<qint64, quint64> wanted;
    bool unwatchable = false;
    for (const RunningApplication &application : std::as_const(m_lastSeen)) {
        const auto known = m_known.constFind(application.processIdentifier);
        if (known == m_known.cend() || known->application.bundleIdentifier != application.bundleIdentifier) {
            unwatchable = true; // not from the table (a workspace that lists its own)
            continue;
        }
        wanted.insert(application.processIdentifier, known->startTime);
    }
    for (auto it = m_watches.begin(); it != m_watches.end();) {
        const auto want = wanted.constFind(it->first);
        if (want == wanted.cend() || *want != it->second.startTime) {
            if (!it->second.ended)
                ::epoll_ctl(m_endsSet.get(), EPOLL_CTL_DEL, it->second.descriptor.get(), nullptr);
            it = m_watches.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = wanted.cbegin(); it != wanted.cend(); ++it) {
        if (m_watches.contains(it.key()))
            continue;
        const qint64 processIdentifier = it.key();
        UniqueFd descriptor = m_processes->terminationDescriptor(
            ProcessTable::Entry { processIdentifier, m_known.value(processIdentifier).executable, it.value() });
        if (!descriptor.valid()) {
            unwatchable = true;
            continue;
        }
        if (!m_endsSet.valid()) {
            m_endsSet = UniqueFd(::epoll_create1(EPOLL_CLOEXEC));
            if (!m_endsSet.valid()) {
                unwatchable = true;
                continue;
            }
            m_endsNotifier = std::make_unique<QSocketNotifier>(m_endsSet.get(), QSocketNotifier::Read);
            m_endsNotifier->setEnabled(m_listeningForEnds);
            connect(m_endsNotifier.get(), &QSocketNotifier::activated, this, [this] {
                for (qint64 processIdentifier : takeEndedWatches())
                    processEnded(processIdentifier);
            });
        }
        epoll_event event {};
        event.events = EPOLLIN;
        event.data.u64 = quint64(processIdentifier);
        if (::epoll_ctl(m_endsSet.get(), EPOLL_CTL_ADD, descriptor.get(), &event) != 0) {
            unwatchable = true;
            continue;
        }
        Watch &watch = m_watches[processIdentifier];
        watch.startTime = it.value();
        watch.descriptor = std::move(descriptor);
    }
    m_unwatchable = unwatchable;
    // Later processes of an application are not watched: while one runs, every poll lists.
    m_everyApplicationWatched = !unwatchable;
    for (auto it = m_known.cbegin(); it != m_known.cend() && m_everyApplicationWatched; ++it) {
        if (it->application.bundleIdentifier.isEmpty())
            continue;
        const auto watch = m_watches.find(it.key());
        m_everyApplicationWatched
            = watch != m_watches.end() && !watch->second.ended && watch->second.startTime == it->startTime;
    }
}

void Workspace::collectEndedWatches()
{
    // An ended process stays listed until it is reaped, and its news may still be on its
    // way through the event loop: one look at every descriptor settles it.
    for (qint64 processIdentifier : takeEndedWatches())
        m_ended.insert({ processIdentifier, m_watches.at(processIdentifier).startTime });
}

void Workspace::processEnded(qint64 processIdentifier)
{
    if (auto watch = m_watches.find(processIdentifier); watch != m_watches.end())
        m_ended.insert({ processIdentifier, watch->second.startTime });
    if (m_pollQueued)
        return;
    m_pollQueued = true;
    // On the next turn, so that processes that end together give one poll.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_pollQueued = false;
            if (m_observing && isObserved())
                pollNow();
            updatePolling();
        },
        Qt::QueuedConnection);
}

void Workspace::connectNotify(const QMetaMethod &signal)
{
    QObject::connectNotify(signal);
    // The connection is in place by now, so the baseline is taken before the caller
    // goes on.
    if (signal == QMetaMethod::fromSignal(&Workspace::didLaunchApplication)
        || signal == QMetaMethod::fromSignal(&Workspace::didTerminateApplication))
        updatePolling();
}

// A receiver that disconnects and reconnects before the queued call runs finds polling still on
// and the baseline kept.
void Workspace::disconnectNotify(const QMetaMethod &signal)
{
    QObject::disconnectNotify(signal);
    // Decided on the next turn, when the connection is surely gone.
    if (signal == QMetaMethod::fromSignal(&Workspace::didLaunchApplication)
        || signal == QMetaMethod::fromSignal(&Workspace::didTerminateApplication))
        QMetaObject::invokeMethod(this, &Workspace::updatePolling, Qt::QueuedConnection);
}

void Workspace::pollNow()
{
    // Always a fresh read: a poll is the question "what runs now".
    m_knownFresh = false;
    const quint64 tableReads = m_tableReadCount;
    const QList<RunningApplication> applications = runningApplications();
    // A workspace that lists its applications itself has no processes to tell apart.
    const bool fromTable = m_tableReadCount != tableReads;
    // Nothing the table says changed since the last poll.
    if (fromTable && m_readCount == m_polledReadCount && m_observing)
        return;
    m_polledReadCount = m_readCount;

    QHash<QString, RunningApplication> current;
    QHash<QString, quint64> startTimes;
    QSet<QPair<qint64, quint64>> processes;
    for (const RunningApplication &application : applications)
        current.insert(application.bundleIdentifier, application);
    if (fromTable) {
        for (auto it = m_known.cbegin(); it != m_known.cend(); ++it) {
            if (!it->application.bundleIdentifier.isEmpty())
                processes.insert({ it.key(), it->startTime });
        }
        for (const RunningApplication &application : applications)
            startTimes.insert(application.bundleIdentifier, m_known.value(application.processIdentifier).startTime);
    }
    const QHash<QString, RunningApplication> previous = std::exchange(m_lastSeen, current);
    const QHash<QString, quint64> previousStartTimes = std::exchange(m_lastSeenStartTimes, startTimes);
    const QSet<QPair<qint64, quint64>> previousProcesses = std::exchange(m_lastSeenProcesses, processes);

    // In process order; an application whose process ended and started again since the
    // last look gives both notices, the end first. One that only passed to another of its
    // processes that ran already gives none.
    for (const RunningApplication &application : applications) {
        const auto before = previous.constFind(application.bundleIdentifier);
        if (before == previous.cend()) {
            emit didLaunchApplication(application);
            continue;
        }
        bool restarted = before->processIdentifier != application.processIdentifier;
        if (fromTable) {
            const quint64 startedBefore = previousStartTimes.value(application.bundleIdentifier);
            const quint64 started = startTimes.value(application.bundleIdentifier);
            const bool ended = !processes.contains({ before->processIdentifier, startedBefore });
            const bool isNew = !previousProcesses.contains({ application.processIdentifier, started });
            restarted = ended && isNew;
        }
        if (restarted) {
            emit didTerminateApplication(*before);
            emit didLaunchApplication(application);
        }
    }
    QList<RunningApplication> ended;
    for (const RunningApplication &application : previous) {
        if (!current.contains(application.bundleIdentifier))
            ended.append(application);
    }
    std::sort(ended.begin(), ended.end(), [](const RunningApplication &a, const RunningApplication &b) {
        return a.processIdentifier < b.processIdentifier;
    });
    for (const RunningApplication &application : std::as_const(ended))
        emit didTerminateApplication(application);
    if (m_observing)
        watchTerminations();
}

bool Workspace::openURL(const QUrl &url)
{
    // "example.com" parses as a valid relative URL without a scheme, so validity alone would let
    // it through.
    if (!url.isValid() || url.scheme().isEmpty())
        return false;
    return QDesktopServices::openUrl(url);
}
