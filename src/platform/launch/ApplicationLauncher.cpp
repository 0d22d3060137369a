/*
 * Starts a bundle's executable through two forks and reports back over one pipe. openApplication()
 * checks the bundle, looks up the target user and builds the argument and environment arrays
 * before the first fork. The middle child detaches itself, takes on the user's identity, forks the
 * application and exits. Both children write fixed-size reports into the pipe; the parent reads
 * until every write end is closed, reaps the middle child and turns what it read into a Result.
 */
#include "ApplicationLauncher.h"

#include "platform/bundle/Bundle.h"
#include "platform/runtime/ProcessSignals.h"
#include "platform/runtime/UniqueFd.h"

#include <QByteArrayList>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

const QString ApplicationLauncher::ErrorDomain = QStringLiteral("KeyloomsLaunch");

namespace {
// Started carries the application's process identifier; every other stage is a failure.
enum class ChildStage : int { DevNull = 1, Groups, Group, User, Fork, Exec, Started };

// One message on the pipe. It is far smaller than PIPE_BUF, so the reports of the two children
// can't mix even when they write at the same time.
struct ChildReport
{
    int stage;
    // The process identifier for Started, otherwise the errno of the step that failed.
    int number;
};

// The words complete the sentence "Could not %1 for %2", so they have to read as a verb phrase.
QString stageText(int stage)
{
    switch (ChildStage(stage)) {
    case ChildStage::DevNull:
        return QStringLiteral("open /dev/null");
    case ChildStage::Groups:
        return QStringLiteral("set supplementary groups");
    case ChildStage::Group:
        return QStringLiteral("set group");
    case ChildStage::User:
        return QStringLiteral("set user");
    case ChildStage::Fork:
        return QStringLiteral("fork");
    case ChildStage::Exec:
        return QStringLiteral("execute");
    case ChildStage::Started:
        break;
    }
    return QStringLiteral("start");
}

// Async-signal-safe report from the child; nothing after fork may allocate.
[[noreturn]] void failInChild(int pipeFd, ChildStage stage, int number)
{
    const ChildReport report { int(stage), number };
    [[maybe_unused]] ssize_t written = write(pipeFd, &report, sizeof(report));
    // Unlike exit(), this runs no exit handlers and flushes no stdio buffers, which the child has
    // inherited as copies from the parent.
    _exit(127);
}

struct TargetUser
{
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
    QByteArray name;
    QByteArray home;
};

std::optional<TargetUser> lookUpUser(uid_t uid, Error *error)
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf() returns -1 when the system names no limit; 16384 bytes then serve instead.
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd entry {};
    passwd *found = nullptr;
    // An unknown id isn't an error to getpwuid_r(): it returns 0 and leaves found null, so both
    // have to be checked.
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
        *error = Error::make(ApplicationLauncher::ErrorDomain, 1, QStringLiteral("No user with id %1").arg(uid));
        return std::nullopt;
    }
    // The name and home are copied because entry's strings point into buffer, which is gone after
    // the return.
    TargetUser user { uid, entry.pw_gid, {}, QByteArray(entry.pw_name), QByteArray(entry.pw_dir) };
    int count = 32;
    for (int attempt = 0; attempt < 4; ++attempt) {
        user.groups.resize(size_t(count));
        int wanted = count;
        // When the array is too small, getgrouplist() returns -1 and puts the number needed into
        // wanted. With 40 groups the first try with 32 fails and the second has room for 40.
        if (getgrouplist(entry.pw_name, entry.pw_gid, user.groups.data(), &wanted) >= 0) {
            user.groups.resize(size_t(wanted));
            return user;
        }
        // Doubling covers a call that fails without asking for more, so each attempt is larger
        // than the one before.
        count = wanted > count ? wanted : count * 2;
    }
    *error = Error::make(
        ApplicationLauncher::ErrorDomain, 1, QStringLiteral("Could not read the groups of user %1").arg(uid));
    return std::nullopt;
}

// The child's environment: ours, with the identity variables of the user it runs as.
QByteArrayList environmentFor(const std::optional<TargetUser> &user)
{
    QByteArrayList entries;
    for (char **variable = environ; variable && *variable; ++variable) {
        const QByteArray entry(*variable);
        // The inherited values are dropped first, as appending the new ones below would otherwise
        // leave two entries of the same name.
        if (user
            && (entry.startsWith("HOME=") || entry.startsWith("USER=") || entry.startsWith("LOGNAME=")
                || entry.startsWith("XDG_RUNTIME_DIR=")))
            continue;
        entries.append(entry);
    }
    if (user) {
        entries.append("HOME=" + user->home);
        entries.append("USER=" + user->name);
        entries.append("LOGNAME=" + user->name);
        const QByteArray runtime = "/run/user/" + QByteArray::number(user->uid);
        // Set only when the directory exists, for example /run/user/1000; otherwise the
        // application gets no XDG_RUNTIME_DIR at all rather than the one of the calling user.
        if (QFileInfo(QFile::decodeName(runtime)).isDir())
            entries.append("XDG_RUNTIME_DIR=" + runtime);
    }
    return entries;
}

ApplicationLauncher::Result couldNotSpawn(const QString &description)
{
    return { ApplicationLauncher::Outcome::CouldNotSpawn, 1,
        Error::make(ApplicationLauncher::ErrorDomain, 1, description) };
}
} // namespace

std::optional<QString> ApplicationLauncher::executablePath(const QString &bundlePath, Error *error)
{
    auto fail = [error](const QString &description) -> std::optional<QString> {
        if (error)
            *error = Error::make(ErrorDomain, 1, description);
        return std::nullopt;
    };
    const Bundle bundle(bundlePath);
    if (!bundle.infoDictionary().value(QStringLiteral("CFBundleExecutable")).asString())
        return fail(QStringLiteral("%1 declares no executable").arg(bundlePath));
    const QString path = bundle.executablePath();
    if (path.isEmpty())
        return fail(QStringLiteral("%1 declares an unusable executable name").arg(bundlePath));
    struct stat status;
    // stat() follows symbolic links, so a link to a regular file is accepted.
    if (stat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return fail(QStringLiteral("%1 is not a file").arg(path));
    return path;
}

ApplicationLauncher::Result ApplicationLauncher::openApplication(const QString &bundlePath, std::optional<uid_t> asUser)
{
    Error error;
    const auto executable = executablePath(bundlePath, &error);
    if (!executable)
        return { Outcome::CouldNotSpawn, 1, error };

    std::optional<TargetUser> user;
    // For our own effective id, user stays empty, and with it the environment and the ids stay
    // unchanged.
    if (asUser && *asUser != geteuid()) {
        if (geteuid() != 0)
            return couldNotSpawn(QStringLiteral("Only root can start an application as user %1").arg(*asUser));
        user = lookUpUser(*asUser, &error);
        if (!user)
            return { Outcome::CouldNotSpawn, 1, error };
    }

    // Everything the child needs is prepared here: after fork only system calls.
    const QByteArray program = QFile::encodeName(*executable);
    const QByteArrayList environment = environmentFor(user);
    // Both arrays only point into program and environment, which therefore must stay alive and
    // unmodified until the fork.
    std::vector<char *> argv { const_cast<char *>(program.constData()), nullptr };
    std::vector<char *> envp;
    for (const QByteArray &entry : environment)
        envp.push_back(const_cast<char *>(entry.constData()));
    envp.push_back(nullptr);

    int reportPipe[2];
    // Close-on-exec is what signals success: a working execve() closes the application's write
    // end. Without it the parent would keep reading until the application itself ended.
    if (pipe2(reportPipe, O_CLOEXEC) != 0)
        return couldNotSpawn(QStringLiteral("pipe: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    UniqueFd reportIn(reportPipe[0]);
    UniqueFd reportOut(reportPipe[1]);

    const pid_t middle = fork();
    if (middle < 0)
        return couldNotSpawn(QStringLiteral("fork: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    if (middle == 0) {
        // Only system calls from here: the descriptors are closed by hand, never by
        // destructors, which would run again in the parent's copy of the stack.
        ::close(reportIn.release());
        const int out = reportOut.release();
        setsid();
        [[maybe_unused]] int changed = chdir("/");
        const int devNull = open("/dev/null", O_RDWR);
        if (devNull < 0)
            failInChild(out, ChildStage::DevNull, errno);
        dup2(devNull, STDIN_FILENO);
        dup2(devNull, STDOUT_FILENO);
        dup2(devNull, STDERR_FILENO);
        // If a standard stream was closed in the parent, open() may have returned 0, 1 or 2;
        // closing that number would undo the redirection.
        if (devNull > STDERR_FILENO)
            ::close(devNull);
        // The user id has to change last, since a process that has given up root may no longer set
        // its groups or group id.
        if (user) {
            if (setgroups(user->groups.size(), user->groups.data()) != 0)
                failInChild(out, ChildStage::Groups, errno);
            if (setgid(user->gid) != 0 || getegid() != user->gid)
                failInChild(out, ChildStage::Group, errno ? errno : EPERM);
            if (setuid(user->uid) != 0 || geteuid() != user->uid || getuid() != user->uid)
                failInChild(out, ChildStage::User, errno ? errno : EPERM);
        }
        // The second fork leaves the application without a parent that could forget to
        // reap it.
        const pid_t application = fork();
        if (application < 0)
            failInChild(out, ChildStage::Fork, errno);
        if (application == 0) {
            // Our own programs ignore the signal; the application gets the usual default.
            restoreFileSizeLimitSignal();
            execve(argv[0], argv.data(), envp.data());
            failInChild(out, ChildStage::Exec, errno);
        }
        // The application may already have reported a failed exec by now, so the parent can't rely
        // on this report coming first.
        const ChildReport started { int(ChildStage::Started), int(application) };
        [[maybe_unused]] ssize_t written = write(out, &started, sizeof(started));
        _exit(0);
    }

    // The parent's own write end must go before the loop, or read() would never see the end of the
    // pipe.
    reportOut.reset();
    // Reports until both children are done with the pipe: the application's identifier,
    // then possibly the failure of its exec.
    pid_t application = 0;
    ChildReport failure {};
    ssize_t received = 0;
    bool torn = false;
    for (;;) {
        ChildReport report {};
        const ssize_t got = read(reportIn.get(), &report, sizeof(report));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        if (got != ssize_t(sizeof(report))) {
            torn = true;
            break;
        }
        if (report.stage == int(ChildStage::Started)) {
            // Noted without touching received, which stays 0 until a failure arrives. Started
            // followed by an Exec report thus still ends as Failed.
            application = pid_t(report.number);
        } else if (received == 0) {
            failure = report;
            received = got;
        }
    }
    reportIn.reset();
    int status = 0;
    // Reaps the middle child so it doesn't remain a zombie; a signal that interrupts the wait only
    // repeats it.
    while (waitpid(middle, &status, 0) < 0 && errno == EINTR) { }

    if (torn)
        return { Outcome::Failed, EIO,
            Error::make(ErrorDomain, EIO, QStringLiteral("The launcher lost track of its child")) };
    if (received == 0)
        return { Outcome::Launched, 0, Error {}, qint64(application) };
    const ChildReport &report = failure;
    return { Outcome::Failed, report.number,
        Error::make(ErrorDomain, report.number,
            QStringLiteral("Could not %1 for %2: %3")
                .arg(stageText(report.stage), *executable, QString::fromLocal8Bit(std::strerror(report.number)))) };
}
