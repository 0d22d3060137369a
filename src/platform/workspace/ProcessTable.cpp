#include "platform/workspace/ProcessTable.h"

#include "platform/runtime/Dispatch.h"

#include <QFile>
#include <QHash>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

// Long past any launcher's fork-to-exec gap.
constexpr qint64 SettlingMilliseconds = 500;

class ProcFolderTable : public ProcessTable
{
public:
    explicit ProcFolderTable(const QString &folder)
        : m_folder(QFile::encodeName(folder))
        , m_ticksPerSecond(quint64(std::max(1L, ::sysconf(_SC_CLK_TCK))))
        , m_settlingTicks(std::max<quint64>(1, m_ticksPerSecond * SettlingMilliseconds / 1000))
    { }
    ~ProcFolderTable() override
    {
        if (m_listing)
            ::closedir(m_listing);
    }

    QList<Entry> processes() const override
    {
        std::lock_guard lock(m_lock);
        if (!m_listing)
            m_listing = ::opendir(m_folder.constData());
        else
            ::rewinddir(m_listing);
        if (!m_listing)
            return {};
        ++m_generation;
        // Taken before the listing: a process started during it shows in the next one.
        m_lastIdentifier = lastIdentifier();
        const quint64 now = uptimeTicks();
        // The listing alone tells known processes apart: a process folder keeps its inode
        // number for the process's life, and a new process gets a new one. A process may
        // be seen between fork and exec, so its link is read once more on the first look
        // half a second later; one that runs a bundle's executable and had run that long
        // already is trusted at once. Start times are read for those only.
        std::vector<Look> looks;
        while (const dirent *entry = ::readdir(m_listing)) {
            if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN)
                continue;
            const qint64 processIdentifier = parseIdentifier(entry->d_name);
            if (processIdentifier <= 0)
                continue;
            Known &known = m_known[processIdentifier];
            known.generation = m_generation;
            const bool same = known.inode == entry->d_ino;
            if (same && (known.settled || now < known.firstSeen + m_settlingTicks))
                continue;
            if (!same) {
                m_changed = true;
                known.inode = entry->d_ino;
                known.firstSeen = now;
                known.startTime = 0;
            } else {
                known.settled = true;
            }
            looks.push_back(Look { processIdentifier, same, known.executable, {}, 0 });
        }
        readLinks(looks);
        for (Look &look : looks) {
            Known &known = m_known[look.processIdentifier];
            if (look.executable != look.knownExecutable || (!look.same && isInBundle(look.executable))) {
                m_changed = true;
                known.executable = std::move(look.executable);
                known.startTime = look.startTime;
                if (!look.same && known.startTime != 0 && now >= known.startTime + m_settlingTicks)
                    known.settled = true;
            }
        }
        m_unsettled = false;
        for (auto it = m_known.begin(); it != m_known.end();) {
            if (it->generation != m_generation) {
                it = m_known.erase(it);
                m_changed = true;
            } else {
                m_unsettled = m_unsettled || !it->settled;
                ++it;
            }
        }
        // Unchanged, the same list goes out again: callers can tell by its data.
        if (!m_changed)
            return m_entries;
        m_changed = false;
        QList<Entry> entries;
        for (auto it = m_known.cbegin(); it != m_known.cend(); ++it) {
            if (!it->executable.isEmpty())
                entries.append(Entry { it.key(), it->executable, it->startTime });
        }
        std::sort(entries.begin(), entries.end(),
            [](const Entry &a, const Entry &b) { return a.processIdentifier < b.processIdentifier; });
        m_entries = entries;
        return entries;
    }

    UniqueFd terminationDescriptor(const Entry &process) const override
    {
#ifdef SYS_pidfd_open
        if (m_folder != "/proc")
            return UniqueFd();
        ino_t inode = 0;
        {
            std::lock_guard lock(m_lock);
            const auto known = m_known.constFind(process.processIdentifier);
            if (known == m_known.cend() || known->startTime != process.startTime)
                return UniqueFd();
            inode = known->inode;
        }
        UniqueFd descriptor(int(::syscall(SYS_pidfd_open, pid_t(process.processIdentifier), 0)));
        // The identifier may have passed to another process since it was listed: the
        // process folder would then be another one.
        struct stat folder
        {
        };
        if (descriptor.valid()
            && (::stat(processFile(process.processIdentifier, "").constData(), &folder) != 0 || folder.st_ino != inode))
            return UniqueFd();
        return descriptor;
#else
        Q_UNUSED(process);
        return UniqueFd();
#endif
    }

    bool unchangedSinceLastRead() const override
    {
        std::lock_guard lock(m_lock);
        if (m_unsettled || m_lastIdentifier < 0)
            return false;
        return lastIdentifier() == m_lastIdentifier;
    }

private:
    // The identifier the system gave last (the fifth field of loadavg, counted in this
    // namespace): it moves with every process or thread started. -1 when unreadable.
    qint64 lastIdentifier() const
    {
        const UniqueFd file(::open((m_folder + "/loadavg").constData(), O_RDONLY | O_CLOEXEC));
        if (!file.valid())
            return -1;
        char buffer[128];
        ssize_t length = 0;
        do
            length = ::read(file.get(), buffer, sizeof buffer - 1);
        while (length < 0 && errno == EINTR);
        if (length <= 0)
            return -1;
        buffer[length] = 0;
        const char *c = std::strrchr(buffer, ' ');
        if (!c || c[1] < '0' || c[1] > '9')
            return -1;
        qint64 value = 0;
        for (++c; *c >= '0' && *c <= '9'; ++c)
            value = value * 10 + (*c - '0');
        return value;
    }

    // A process whose link is to be read, and what the read found.
    struct Look
    {
        qint64 processIdentifier = 0;
        bool same = false;
        QString knownExecutable;
        QString executable;
        quint64 startTime = 0;
    };

    void read(Look &look) const
    {
        look.executable = readExecutableLink(look.processIdentifier);
        if (look.executable != look.knownExecutable || (!look.same && isInBundle(look.executable)))
            look.startTime = isInBundle(look.executable) ? startTime(look.processIdentifier) : 0;
    }

    // The first look reads every process; the kernel's work for each link is then worth
    // sharing out among a few threads.
    void readLinks(std::vector<Look> &looks) const
    {
        runConcurrently(looks.size(), 64, MaximumReaders, [&](std::size_t i) { read(looks[i]); });
    }

    static constexpr int MaximumReaders = 4;

    struct Known
    {
        ino_t inode = 0;
        quint64 startTime = 0; // for processes of bundles
        QString executable; // empty: not readable (another user's, a kernel thread)
        quint64 firstSeen = 0; // in ticks of the uptime
        bool settled = false; // the link was read once the process had run a while
        quint64 generation = 0;
    };

    static qint64 parseIdentifier(const char *name)
    {
        qint64 value = 0;
        for (const char *c = name; *c; ++c) {
            if (*c < '0' || *c > '9' || value > (qint64(1) << 40))
                return 0;
            value = value * 10 + (*c - '0');
        }
        return value;
    }

    static bool isInBundle(const QString &executable)
    {
        return executable.contains(QLatin1String("/Contents/MacOS/"));
    }

    // The system's uptime in the ticks of start times.
    quint64 uptimeTicks() const
    {
        timespec now {};
        ::clock_gettime(CLOCK_BOOTTIME, &now);
        return quint64(now.tv_sec) * m_ticksPerSecond + quint64(now.tv_nsec) * m_ticksPerSecond / 1000000000;
    }

    QByteArray processFile(qint64 processIdentifier, const char *name) const
    {
        return m_folder + '/' + QByteArray::number(processIdentifier) + '/' + name;
    }

    // Field 22 of <pid>/stat, counted after the command name's closing parenthesis (the
    // name itself may hold blanks and parentheses); 0 when unreadable.
    quint64 startTime(qint64 processIdentifier) const
    {
        const UniqueFd file(::open(processFile(processIdentifier, "stat").constData(), O_RDONLY | O_CLOEXEC));
        if (!file.valid())
            return 0;
        char buffer[1024];
        ssize_t length = 0;
        do
            length = ::read(file.get(), buffer, sizeof buffer - 1);
        while (length < 0 && errno == EINTR);
        if (length <= 0)
            return 0;
        buffer[length] = 0;
        const char *c = std::strrchr(buffer, ')');
        if (!c)
            return 0;
        // Each blank after the parenthesis opens the next field, from field 3 (state) on.
        for (int field = 3; field <= 22 && c; ++field)
            c = std::strchr(c + 1, ' ');
        if (!c)
            return 0;
        quint64 value = 0;
        for (++c; *c >= '0' && *c <= '9'; ++c)
            value = value * 10 + quint64(*c - '0');
        return value;
    }

    QString readExecutableLink(qint64 processIdentifier) const
    {
        char buffer[PATH_MAX];
        const ssize_t length = ::readlink(processFile(processIdentifier, "exe").constData(), buffer, sizeof buffer);
        if (length <= 0 || length >= ssize_t(sizeof buffer))
            return {};
        return QFile::decodeName(QByteArray(buffer, int(length)));
    }

    const QByteArray m_folder;
    const quint64 m_ticksPerSecond;
    const quint64 m_settlingTicks;
    mutable std::mutex m_lock;
    mutable DIR *m_listing = nullptr;
    mutable QHash<qint64, Known> m_known;
    mutable quint64 m_generation = 0;
    mutable QList<Entry> m_entries;
    mutable bool m_changed = true;
    mutable bool m_unsettled = true; // some process awaits its second look
    mutable qint64 m_lastIdentifier = -1;
};

} // namespace

UniqueFd ProcessTable::terminationDescriptor(const Entry &) const
{
    return UniqueFd();
}

bool ProcessTable::unchangedSinceLastRead() const
{
    return false;
}

std::shared_ptr<const ProcessTable> ProcessTable::system()
{
    static const auto table = std::make_shared<const ProcFolderTable>(QStringLiteral("/proc"));
    return table;
}

std::shared_ptr<const ProcessTable> ProcessTable::forProcFolder(const QString &folder)
{
    return std::make_shared<const ProcFolderTable>(folder);
}
