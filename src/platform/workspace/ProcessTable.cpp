#include "platform/workspace/ProcessTable.h"

#include <QFile>
#include <QHash>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace {

// Long past any launcher's fork-to-exec gap.
constexpr qint64 SettlingMilliseconds = 500;

class ProcFolderTable : public ProcessTable
{
public:
    explicit ProcFolderTable(const QString &folder)
        : m_folder(QFile::encodeName(folder))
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
        timespec clock {};
        ::clock_gettime(CLOCK_MONOTONIC, &clock);
        const qint64 now = qint64(clock.tv_sec) * 1000 + clock.tv_nsec / 1000000;
        // The listing alone tells most processes apart: a process folder keeps its inode
        // number for the process's life, and a new process gets a new one. A new process
        // may still be between fork and exec, so its link is read again on later looks
        // until it has been known for a while; only links into bundles cost a read of the
        // start time.
        while (const dirent *entry = ::readdir(m_listing)) {
            if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN)
                continue;
            const qint64 processIdentifier = parseIdentifier(entry->d_name);
            if (processIdentifier <= 0)
                continue;
            Known &known = m_known[processIdentifier];
            known.generation = m_generation;
            const bool same = known.inode == entry->d_ino;
            if (same && known.settled)
                continue;
            QString executable = readExecutableLink(processIdentifier);
            if (!same)
                known.firstSeen = now;
            if (!same || executable != known.executable) {
                known.executable = std::move(executable);
                known.startTime = known.executable.contains(QLatin1String(".app/Contents/MacOS/"))
                    ? startTime(processIdentifier)
                    : 0;
            }
            known.settled = now - known.firstSeen >= SettlingMilliseconds;
            known.inode = entry->d_ino;
        }
        QList<Entry> entries;
        for (auto it = m_known.begin(); it != m_known.end();) {
            if (it->generation != m_generation) {
                it = m_known.erase(it);
                continue;
            }
            if (!it->executable.isEmpty())
                entries.append(Entry { it.key(), it->executable, it->startTime });
            ++it;
        }
        std::sort(entries.begin(), entries.end(),
            [](const Entry &a, const Entry &b) { return a.processIdentifier < b.processIdentifier; });
        return entries;
    }

    UniqueFd terminationDescriptor(const Entry &process) const override
    {
#ifdef SYS_pidfd_open
        if (m_folder != "/proc")
            return UniqueFd();
        UniqueFd descriptor(int(::syscall(SYS_pidfd_open, pid_t(process.processIdentifier), 0)));
        // The identifier may have passed to another process since it was listed.
        if (descriptor.valid() && process.startTime != 0 && startTime(process.processIdentifier) != process.startTime)
            return UniqueFd();
        return descriptor;
#else
        Q_UNUSED(process);
        return UniqueFd();
#endif
    }

private:
    struct Known
    {
        ino_t inode = 0;
        quint64 startTime = 0; // read for processes of bundles only
        QString executable; // empty: not readable (another user's, a kernel thread)
        qint64 firstSeen = 0; // monotonic milliseconds
        bool settled = false; // the link was read again once the process had run a while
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
    mutable std::mutex m_lock;
    mutable DIR *m_listing = nullptr;
    mutable QHash<qint64, Known> m_known;
    mutable quint64 m_generation = 0;
};

} // namespace

UniqueFd ProcessTable::terminationDescriptor(const Entry &) const
{
    return UniqueFd();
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
