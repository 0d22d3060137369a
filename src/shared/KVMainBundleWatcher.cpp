/*
 * Watches the bundle folder through a non-blocking inotify descriptor. A QSocketNotifier reports
 * waiting events to sourceActivated, which drains them and queues mainBundleChanged. That method
 * checks whether the path still exists and, if not, logs and either runs the termination handler
 * or ends the process. When the watch itself has ended, the old source is let go and the path is
 * watched again.
 */
#include "shared/KVMainBundleWatcher.h"

#include "platform/bundle/Bundle.h"
#include "platform/log/SystemLog.h"
#include "platform/runtime/UniqueFd.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QSocketNotifier>

#include <cstdlib>

#include <sys/inotify.h>
#include <unistd.h>

struct KVMainBundleWatcher::Source
{
    UniqueFd descriptor;
    std::unique_ptr<QSocketNotifier> notifier;

    // The notifier goes before the descriptor it watches.
    ~Source() { notifier.reset(); }
};

namespace {

// Delete, write, extend, attribute, link, rename and revoke of the folder itself.
constexpr uint32_t WatchedEvents = IN_ATTRIB | IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO
    | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;

} // namespace

KVMainBundleWatcher::KVMainBundleWatcher(QObject *parent)
    : QObject(parent)
{
    watchMainBundle();
}

KVMainBundleWatcher::~KVMainBundleWatcher()
{
    cancelSource();
}

QSocketNotifier *KVMainBundleWatcher::watcherSource() const
{
    return m_watcherSource ? m_watcherSource->notifier.get() : nullptr;
}

void KVMainBundleWatcher::setTerminationHandler(std::function<void()> handler)
{
    m_terminationHandler = std::move(handler);
}

void KVMainBundleWatcher::watchMainBundle()
{
    const QByteArray path = QFile::encodeName(Bundle::mainBundle().bundlePath());
    UniqueFd descriptor(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    // On failure m_watcherSource keeps what it held, which is null during construction and after
    // sourceActivated has let go of the old source.
    if (!descriptor.valid() || ::inotify_add_watch(descriptor.get(), path.constData(), WatchedEvents) < 0)
        return;
    auto source = std::make_unique<Source>();
    // Reads the raw descriptor number before the next line moves the descriptor into the source.
    source->notifier = std::make_unique<QSocketNotifier>(descriptor.get(), QSocketNotifier::Read);
    source->descriptor = std::move(descriptor);
    connect(source->notifier.get(), &QSocketNotifier::activated, this, &KVMainBundleWatcher::sourceActivated);
    m_watcherSource = std::move(source);
}

void KVMainBundleWatcher::cancelSource()
{
    m_watcherSource.reset();
}

void KVMainBundleWatcher::sourceActivated()
{
    if (!m_watcherSource)
        return;
    bool deleted = false;
    bool any = false;
    alignas(inotify_event) char buffer[4096];
    while (true) {
        const ssize_t n = ::read(m_watcherSource->descriptor.get(), buffer, sizeof buffer);
        // The descriptor does not block, so an empty queue makes read fail and ends the loop.
        if (n <= 0)
            break;
        for (ssize_t offset = 0; offset < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
            any = true;
            // The watch ends with the folder itself (or its file system).
            if (event->mask & (IN_DELETE_SELF | IN_IGNORED | IN_UNMOUNT))
                deleted = true;
            // Events vary in length: a 16-byte header, then len bytes of name. With a len of 16
            // the next event starts 32 bytes further on.
            offset += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    if (!any)
        return;

    // Queued, so this check runs from the event loop, after the new watch below has been tried and
    // the notifier's signal has returned.
    QPointer<KVMainBundleWatcher> weak(this);
    QMetaObject::invokeMethod(
        this,
        [weak] {
            if (weak)
                weak->mainBundleChanged();
        },
        Qt::QueuedConnection);

    if (deleted) {
        // Called from the notifier's own signal: let it go once the signal returns.
        if (m_watcherSource) {
            Source *old = m_watcherSource.release();
            // Disabled first, because the descriptor goes with the source below while the notifier
            // lives on until its deferred deletion.
            old->notifier->setEnabled(false);
            QSocketNotifier *notifier = old->notifier.release();
            notifier->deleteLater();
            delete old;
        }
        watchMainBundle();
    }
}

void KVMainBundleWatcher::mainBundleChanged()
{
    if (QFileInfo::exists(Bundle::mainBundle().bundlePath()))
        return;
    SystemLog::write(QStringLiteral("Application bundle was removed"));
    if (m_terminationHandler) {
        m_terminationHandler();
        return;
    }
    // quit() asks the event loop to stop; std::exit then ends the process without waiting for it.
    QCoreApplication::quit();
    std::exit(0);
}
