#include "platform/workspace/Workspace.h"

#include "platform/launch/ApplicationLauncher.h"
#include "platform/runtime/SharedService.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QMetaMethod>
#include <QPainter>
#include <QPixmap>
#include <QSet>

#include <algorithm>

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
    return cached == current && cached.isValid() && cached.secsTo(readAt) >= 2;
}

// Of the bundles that hold executables, applications are the ".app" ones.
QString applicationBundleForExecutable(const QString &executable)
{
    const QString bundle = Bundle::bundlePathForExecutable(executable);
    return bundle.endsWith(QLatin1String(".app")) ? bundle : QString();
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
}

Workspace::~Workspace()
{
    stopPolling();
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
    if (!home.isEmpty())
        folders.append(QDir::cleanPath(home + QStringLiteral("/Applications")));
    folders.append(QStringLiteral("/Applications"));
    return folders;
}

const Bundle &Workspace::cachedBundle(const QString &path)
{
    const QDateTime modified = modificationTime(path + QStringLiteral("/Contents/Info.plist"));
    auto found = m_bundles.find(path);
    if (found == m_bundles.end() || !cacheHolds(found->modified, modified, found->readAt))
        found = m_bundles.insert(path, CachedBundle { modified, now(), Bundle(path) });
    return found->bundle;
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

QList<RunningApplication> Workspace::runningApplications()
{
    QList<RunningApplication> applications;
    QSet<QString> seen;
    for (const ProcessTable::Entry &process : m_processes->processes()) {
        const qint64 processIdentifier = process.processIdentifier;
        const QString &executable = process.executablePath;
        const QString bundlePath = applicationBundleForExecutable(executable);
        if (bundlePath.isEmpty())
            continue;
        const Bundle &bundle = cachedBundle(bundlePath);
        const QString identifier = bundle.bundleIdentifier();
        if (identifier.isEmpty())
            continue;
        m_scannedProcesses.insert(processIdentifier);
        if (seen.contains(identifier))
            continue;
        seen.insert(identifier);
        applications.append(recordFor(processIdentifier, executable, bundle));
    }
    return applications;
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
    const QDir dir(folder);
    for (const QFileInfo &entry : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (entry.suffix() != QStringLiteral("app"))
            times.append(entry.lastModified());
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
    if (modified.isValid()) {
        // Bundles at the top level and one folder down (Utilities and the like).
        const QDir dir(folder);
        for (const QFileInfo &entry : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            if (entry.suffix() == QStringLiteral("app")) {
                bundles.append(entry.absoluteFilePath());
                continue;
            }
            const QDir sub(entry.absoluteFilePath());
            for (const QFileInfo &inner : sub.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
                if (inner.suffix() == QStringLiteral("app"))
                    bundles.append(inner.absoluteFilePath());
            }
        }
    }
    return m_folders.insert(folder, CachedFolder { modified, now(), subfolderTimes(folder), bundles })->bundles;
}

QString Workspace::urlForApplicationWithBundleIdentifier(const QString &bundleIdentifier)
{
    if (bundleIdentifier.isEmpty())
        return {};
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

QHash<QString, QString> Workspace::urlsForApplicationsWithBundleIdentifiers(const QStringList &bundleIdentifiers)
{
    // Each bundle is looked at once for the whole list, not once per identifier.
    QHash<QString, QString> index;
    for (const QString &folder : applicationFolders()) {
        for (const QString &path : bundlesInFolder(folder)) {
            const QString identifier = cachedBundle(path).bundleIdentifier().toCaseFolded();
            if (!identifier.isEmpty() && !index.contains(identifier))
                index.insert(identifier, path);
        }
    }
    m_identifierIndex = std::move(index);
    QHash<QString, QString> paths;
    for (const QString &identifier : bundleIdentifiers)
        paths.insert(identifier, urlForApplicationWithBundleIdentifier(identifier));
    m_identifierIndex.reset();
    return paths;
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
    const Bundle &bundle = cachedBundle(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    const QString iconFile = bundle.iconFilePath();
    if (iconFile.isEmpty())
        return genericIcon();
    const QDateTime modified = modificationTime(iconFile);
    auto found = m_icons.find(iconFile);
    if (found != m_icons.end() && found->modified == modified)
        return found->icon;
    QImageReader reader(iconFile);
    const QImage image = reader.canRead() ? reader.read() : QImage();
    const QIcon icon = image.isNull() ? genericIcon() : QIcon(QPixmap::fromImage(image));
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

bool Workspace::isObserved() const
{
    static const QMetaMethod launched = QMetaMethod::fromSignal(&Workspace::didLaunchApplication);
    static const QMetaMethod terminated = QMetaMethod::fromSignal(&Workspace::didTerminateApplication);
    return isSignalConnected(launched) || isSignalConnected(terminated);
}

void Workspace::updatePolling()
{
    const bool observed = isObserved();
    if (observed && !isPolling()) {
        // The applications running when observation starts are the baseline, not launches.
        m_lastSeen.clear();
        m_lastSeenProcesses.clear();
        for (const RunningApplication &application : scanRunningApplications(&m_lastSeenProcesses))
            m_lastSeen.insert(application.bundleIdentifier, application);
        schedulePoll();
    } else if (!observed && isPolling()) {
        stopPolling();
        m_lastSeen.clear();
        m_lastSeenProcesses.clear();
    }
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
                m_lastSeen.clear();
                m_lastSeenProcesses.clear();
                return;
            }
            pollNow();
            // A notice's receiver may have disconnected, or started polling again.
            if (isObserved() && !isPolling())
                schedulePoll();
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

void Workspace::connectNotify(const QMetaMethod &signal)
{
    QObject::connectNotify(signal);
    // The connection is in place by now, so the baseline is taken before the caller
    // goes on.
    if (signal == QMetaMethod::fromSignal(&Workspace::didLaunchApplication)
        || signal == QMetaMethod::fromSignal(&Workspace::didTerminateApplication))
        updatePolling();
}

void Workspace::disconnectNotify(const QMetaMethod &signal)
{
    QObject::disconnectNotify(signal);
    // Decided on the next turn, when the connection is surely gone.
    if (signal == QMetaMethod::fromSignal(&Workspace::didLaunchApplication)
        || signal == QMetaMethod::fromSignal(&Workspace::didTerminateApplication))
        QMetaObject::invokeMethod(this, &Workspace::updatePolling, Qt::QueuedConnection);
}

QList<RunningApplication> Workspace::scanRunningApplications(QSet<qint64> *processes)
{
    m_scannedProcesses.clear();
    const QList<RunningApplication> applications = runningApplications();
    // A list of its own (a test's) has one process per application.
    if (m_scannedProcesses.isEmpty()) {
        for (const RunningApplication &application : applications)
            m_scannedProcesses.insert(application.processIdentifier);
    }
    *processes = std::exchange(m_scannedProcesses, {});
    return applications;
}

void Workspace::pollNow()
{
    QHash<QString, RunningApplication> current;
    QSet<qint64> processes;
    for (const RunningApplication &application : scanRunningApplications(&processes))
        current.insert(application.bundleIdentifier, application);
    const QHash<QString, RunningApplication> previous = std::exchange(m_lastSeen, current);
    const QSet<qint64> previousProcesses = std::exchange(m_lastSeenProcesses, processes);
    // An application went on when a process of it runs at both polls. One whose
    // processes all ended while a new one started between them was relaunched: that is
    // its termination, then its launch.
    const auto wentOn = [&](const QString &identifier) {
        const auto before = previous.constFind(identifier);
        const auto now = current.constFind(identifier);
        if (before == previous.cend() || now == current.cend())
            return false;
        return previousProcesses.contains(now->processIdentifier) || processes.contains(before->processIdentifier);
    };
    for (const RunningApplication &application : previous) {
        if (!wentOn(application.bundleIdentifier))
            emit didTerminateApplication(application);
    }
    for (const RunningApplication &application : current) {
        if (!wentOn(application.bundleIdentifier))
            emit didLaunchApplication(application);
    }
}

bool Workspace::openURL(const QUrl &url)
{
    if (!url.isValid() || url.scheme().isEmpty())
        return false;
    return QDesktopServices::openUrl(url);
}
