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
        return readTable(false);
    }

    QList<Entry> processesKeepingEnded() const override
    {
        std::lock_guard lock(m_lock);
        return readTable(true);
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
        if (descriptor.valid() && folderInode(process.processIdentifier) != inode)
            return UniqueFd();
        return descriptor;
#else
        Q_UNUSED(process);
        return UniqueFd();
#endif
    }

private:
    // A process whose link is to be read, and what the read found.
    struct Look
    {
        qint64 processIdentifier = 0;
        bool same = false; // the process known already (a second look)
        bool probed = false; // found without a listing
        QString knownExecutable;
        QString executable;
        quint64 startTime = 0;
        bool found = false; // its link could be read
        bool thread = false; // the identifier names a thread, not a process
        bool retry = false; // not found: looked at once more next time
        ino_t inode = 0;
    };

    struct Known
    {
        ino_t inode = 0;
        quint64 startTime = 0; // for processes of bundles
        QString executable; // empty: not readable (another user's, a kernel thread)
        quint64 firstSeen = 0; // in ticks of the uptime
        bool settled = false; // the link was read once the process had run a while
        bool listed = true; // found by a listing (else its inode may be unknown)
        quint64 generation = 0;
    };

    // Identifiers are given in rising order, so those given since the last read lie
    // between the last identifier then and now, until they wrap around. Beyond this many,
    // one listing costs less than a look at each.
    static constexpr qint64 MaximumProbes = 128;

    QList<Entry> readTable(bool keepingEnded) const
    {
        // Taken before the looks: a process started during them shows in the next read.
        const qint64 last = lastIdentifier();
        const quint64 now = uptimeTicks();
        std::vector<Look> looks;
        const bool wrapped = last < m_lastIdentifier;
        // Processes found without a listing stay known until one shows they have gone.
        const bool crowded = qsizetype(m_known.size()) > 2 * m_listedCount + MaximumProbes;
        const bool probing = keepingEnded && m_listed && m_lastIdentifier >= 0 && !wrapped
            && last - m_lastIdentifier <= MaximumProbes && !crowded;
        if (probing)
            lookAtNewIdentifiers(last, now, looks);
        else if (!list(now, wrapped, looks))
            return {};
        m_lastIdentifier = last;
        readLinks(looks, !probing);
        for (Look &look : looks)
            settle(look, now, probing);
        // Unchanged, the same list goes out again: callers can tell by its data.
        if (!m_changed)
            return m_entries;
        m_changed = false;
        QList<Entry> entries;
        for (auto it = m_known.cbegin(); it != m_known.cend(); ++it) {
            if (isInBundle(it->executable))
                entries.append(Entry { it.key(), it->executable, it->startTime });
        }
        std::sort(entries.begin(), entries.end(),
            [](const Entry &a, const Entry &b) { return a.processIdentifier < b.processIdentifier; });
        m_entries = entries;
        return entries;
    }

    // The listing alone tells known processes apart: a process folder keeps its inode
    // number for the process's life, and a new process gets a new one. A process may be
    // seen between fork and exec, so its link is read once more on the first look half a
    // second later; one that runs a bundle's executable and had run that long already is
    // trusted at once. Start times are read for those only.
    bool list(quint64 now, bool wrapped, std::vector<Look> &looks) const
    {
        if (!m_listing)
            m_listing = ::opendir(m_folder.constData());
        else
            ::rewinddir(m_listing);
        if (!m_listing)
            return false;
        ++m_generation;
        m_listed = true;
        m_pending.clear();
        m_young.clear();
        while (const dirent *entry = ::readdir(m_listing)) {
            if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN)
                continue;
            const qint64 processIdentifier = parseIdentifier(entry->d_name);
            if (processIdentifier <= 0)
                continue;
            Known &known = m_known[processIdentifier];
            known.generation = m_generation;
            // A process found without a listing has the folder it had then, unless the
            // identifiers wrapped around since: otherwise its identifier would have come
            // up among the new ones when given again.
            if (!known.listed && known.inode == 0 && !wrapped)
                known.inode = entry->d_ino;
            known.listed = true;
            const bool same = known.inode == entry->d_ino;
            if (same && known.settled)
                continue;
            if (same && now < known.firstSeen + m_settlingTicks) {
                m_young.push_back(processIdentifier);
                continue;
            }
            if (!same) {
                forget(known);
                known.inode = entry->d_ino;
                known.firstSeen = now;
                m_young.push_back(processIdentifier);
            } else {
                known.settled = true;
            }
            looks.push_back(Look { processIdentifier, same, false, known.executable, {}, 0 });
        }
        for (auto it = m_known.begin(); it != m_known.end();) {
            if (it->generation != m_generation) {
                m_changed = m_changed || isInBundle(it->executable);
                it = m_known.erase(it);
            } else {
                ++it;
            }
        }
        m_listedCount = qsizetype(m_known.size());
        return true;
    }

    // Without a listing: the identifiers given since the last read, those of the last
    // look that had no process yet (one may still be between its identifier and its
    // folder), and the second look at processes seen young. Ends go unseen.
    void lookAtNewIdentifiers(qint64 last, quint64 now, std::vector<Look> &looks) const
    {
        std::vector<qint64> young;
        for (qint64 processIdentifier : std::exchange(m_young, {})) {
            const auto known = m_known.find(processIdentifier);
            if (known == m_known.end() || known->settled)
                continue;
            if (now < known->firstSeen + m_settlingTicks) {
                young.push_back(processIdentifier);
                continue;
            }
            known->settled = true;
            looks.push_back(Look { processIdentifier, true, true, known->executable, {}, 0 });
        }
        m_young = std::move(young);
        std::vector<qint64> identifiers = std::exchange(m_pending, {});
        const std::size_t retried = identifiers.size();
        for (qint64 processIdentifier = m_lastIdentifier + 1; processIdentifier <= last; ++processIdentifier)
            identifiers.push_back(processIdentifier);
        for (std::size_t i = 0; i < identifiers.size(); ++i) {
            const qint64 processIdentifier = identifiers[i];
            // Given again: whatever had the identifier before has ended.
            if (const auto known = m_known.find(processIdentifier); known != m_known.end()) {
                m_changed = m_changed || isInBundle(known->executable);
                m_known.erase(known);
            }
            Look look { processIdentifier, false, true, {}, {}, 0 };
            look.retry = i >= retried;
            looks.push_back(std::move(look));
        }
    }

    // What a look found becomes what is known of the process.
    void settle(Look &look, quint64 now, bool probing) const
    {
        if (probing && !look.same && !look.found) {
            if (look.retry)
                m_pending.push_back(look.processIdentifier);
            return;
        }
        if (probing && look.thread) {
            if (const auto known = m_known.find(look.processIdentifier); known != m_known.end()) {
                m_changed = m_changed || isInBundle(known->executable);
                m_known.erase(known);
            }
            return;
        }
        Known &known = m_known[look.processIdentifier];
        if (probing && !look.same) {
            known.generation = m_generation;
            known.firstSeen = now;
            known.listed = false;
            known.inode = look.inode;
        }
        if (look.executable != look.knownExecutable || (!look.same && isInBundle(look.executable))) {
            m_changed = m_changed || isInBundle(look.executable) || isInBundle(known.executable);
            known.executable = std::move(look.executable);
            known.startTime = look.startTime;
            if (look.inode != 0)
                known.inode = look.inode;
            if (!look.same && known.startTime != 0 && now >= known.startTime + m_settlingTicks)
                known.settled = true;
        }
        if (probing && !look.same && !known.settled)
            m_young.push_back(look.processIdentifier);
    }

    void forget(Known &known) const
    {
        m_changed = m_changed || isInBundle(known.executable);
        const quint64 generation = known.generation;
        known = Known {};
        known.generation = generation;
    }

    // The identifier the system gave last (the fifth field of loadavg, counted in this
    // namespace): it moves with every process or thread started. -1 when unreadable.
    qint64 lastIdentifier() const
    {
        if (!m_loadAverage.valid())
            m_loadAverage.reset(::open((m_folder + "/loadavg").constData(), O_RDONLY | O_CLOEXEC));
        if (!m_loadAverage.valid())
            return -1;
        char buffer[128];
        ssize_t length = 0;
        do
            length = ::pread(m_loadAverage.get(), buffer, sizeof buffer - 1, 0);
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

    void look(Look &look) const
    {
        look.found = readExecutableLink(look.processIdentifier, look.executable);
        if (look.executable != look.knownExecutable || (!look.same && isInBundle(look.executable))) {
            if (!isInBundle(look.executable))
                return;
            // An identifier found without a listing may name a thread, whose link is its
            // process's; a process found so has its folder's inode read, which a listing
            // gives.
            if (look.probed) {
                look.thread = !isThreadGroupLeader(look.processIdentifier);
                if (look.thread)
                    return;
                look.inode = folderInode(look.processIdentifier);
            }
            look.startTime = startTime(look.processIdentifier);
        }
    }

    // The first look reads every process; the kernel's work for each link is then worth
    // sharing out among a few threads. Waking them for the few identifiers new since the
    // last read would cost more than it saves.
    void readLinks(std::vector<Look> &looks, bool shared) const
    {
        if (!shared) {
            for (Look &each : looks)
                look(each);
            return;
        }
        runConcurrently(looks.size(), 64, MaximumReaders, [&](std::size_t i) { look(looks[i]); });
    }

    static constexpr int MaximumReaders = 4;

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

    // False when the link cannot be read (no such process, or another user's).
    bool readExecutableLink(qint64 processIdentifier, QString &executable) const
    {
        char buffer[PATH_MAX];
        const ssize_t length = ::readlink(processFile(processIdentifier, "exe").constData(), buffer, sizeof buffer);
        if (length <= 0 || length >= ssize_t(sizeof buffer))
            return false;
        executable = QFile::decodeName(QByteArray(buffer, int(length)));
        return true;
    }

    // The "Tgid:" line of <pid>/status names the process a thread belongs to; a folder
    // without that file counts as a process's.
    bool isThreadGroupLeader(qint64 processIdentifier) const
    {
        const int descriptor = ::open(processFile(processIdentifier, "status").constData(), O_RDONLY | O_CLOEXEC);
        const int error = errno;
        const UniqueFd file(descriptor);
        if (!file.valid())
            return error == ENOENT && folderInode(processIdentifier) != 0;
        char buffer[4096];
        ssize_t length = 0;
        do
            length = ::read(file.get(), buffer, sizeof buffer - 1);
        while (length < 0 && errno == EINTR);
        if (length <= 0)
            return false;
        buffer[length] = 0;
        const char *c = std::strstr(buffer, "\nTgid:");
        if (!c)
            return false;
        c += 6;
        while (*c == ' ' || *c == '\t')
            ++c;
        qint64 value = 0;
        for (; *c >= '0' && *c <= '9'; ++c)
            value = value * 10 + (*c - '0');
        return value == processIdentifier;
    }

    // 0 when the folder is gone.
    ino_t folderInode(qint64 processIdentifier) const
    {
        struct stat folder
        {
        };
        return ::stat(processFile(processIdentifier, "").constData(), &folder) == 0 ? folder.st_ino : 0;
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
    mutable bool m_listed = false; // listed once at least
    mutable qsizetype m_listedCount = 0; // processes the last listing found
    mutable qint64 m_lastIdentifier = -1; // at the last read
    // Identifiers of the last look without a listing that had no process yet.
    mutable std::vector<qint64> m_pending;
    // Processes that await their second look (some may have gone meanwhile).
    mutable std::vector<qint64> m_young;
    mutable UniqueFd m_loadAverage;
};

} // namespace

UniqueFd ProcessTable::terminationDescriptor(const Entry &) const
{
    return UniqueFd();
}

QList<ProcessTable::Entry> ProcessTable::processesKeepingEnded() const
{
    return processes();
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
