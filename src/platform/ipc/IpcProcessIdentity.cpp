/*
 * Reads a process's start time and executable from /proc and joins them into one value that can be
 * compared later. read() takes the start time through startTimeOf() on both sides of the
 * executable lookup and gives a result only when the two agree. ticksSinceBoot() gives the present
 * moment on the same scale.
 */
#include "IpcProcessIdentity.h"

#include <QByteArray>
#include <QList>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {
std::optional<quint64> startTimeOf(pid_t pid)
{
    const QByteArray path = QByteArrayLiteral("/proc/") + QByteArray::number(pid) + QByteArrayLiteral("/stat");
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    char buffer[1024];
    ssize_t length;
    do
        length = ::read(fd, buffer, sizeof(buffer) - 1);
    while (length < 0 && errno == EINTR);
    ::close(fd);
    if (length <= 0)
        return std::nullopt;
    const QByteArray stat(buffer, length);
    // The command name comes second, in parentheses, and may itself hold ") ": the fields
    // that follow start after the last one.
    const qsizetype nameEnd = stat.lastIndexOf(')');
    if (nameEnd < 0)
        return std::nullopt;
    // Skipping two characters passes the parenthesis and the space, so index 0 is the state and
    // index 19 the start time.
    const QList<QByteArray> fields = stat.mid(nameEnd + 2).split(' ');
    // From the state (field 3) on; the start time is field 22.
    constexpr qsizetype StartTimeIndex = 22 - 3;
    if (fields.size() <= StartTimeIndex || fields.first() == "Z")
        return std::nullopt;
    bool ok = false;
    const quint64 value = fields.at(StartTimeIndex).toULongLong(&ok);
    return ok ? std::optional<quint64>(value) : std::nullopt;
}
} // namespace

std::optional<IpcProcessIdentity> IpcProcessIdentity::read(pid_t pid)
{
    if (pid <= 0)
        return std::nullopt;
    const auto before = startTimeOf(pid);
    if (!before)
        return std::nullopt;
    const QByteArray exe = QByteArrayLiteral("/proc/") + QByteArray::number(pid) + QByteArrayLiteral("/exe");
    struct stat image
    {
    };
    // stat() follows the link, so device and inode are those of the executable, not of the /proc
    // entry.
    if (::stat(exe.constData(), &image) != 0)
        return std::nullopt;
    // A different start time means the pid went to another process in between, and the image may
    // belong to that one.
    const auto after = startTimeOf(pid);
    if (!after || *after != *before)
        return std::nullopt;
    return IpcProcessIdentity { pid, quint64(image.st_dev), quint64(image.st_ino), *before };
}

quint64 IpcProcessIdentity::ticksSinceBoot()
{
    timespec now {};
    clock_gettime(CLOCK_BOOTTIME, &now);
    // Multiplying before dividing keeps the fraction: at 100 ticks per second, 12.345 s give 1200
    // + 34 = 1234.
    const quint64 ticksPerSecond = quint64(sysconf(_SC_CLK_TCK));
    return quint64(now.tv_sec) * ticksPerSecond + quint64(now.tv_nsec) * ticksPerSecond / 1000000000ULL;
}
