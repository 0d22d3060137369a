#pragma once

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <csignal>
#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>

// What the end-to-end tests share: a run as root hands the test's folder to "nobody" and
// runs the programs as that user (the update tools refuse to act for root on a user's
// behalf), and every program gets the test's own HOME, runtime and temporary folders.
// A file-size limit, when given, is put on the program as "ulimit -f" would, with SIGXFSZ
// at its default.
namespace EndToEndAccount {

constexpr uid_t Nobody = 65534;

inline void handOverToRunUser(const QString &root)
{
    if (geteuid() != 0)
        return;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
        QDirIterator::Subdirectories);
    lchown(QFile::encodeName(root).constData(), Nobody, Nobody);
    while (it.hasNext())
        lchown(QFile::encodeName(it.next()).constData(), Nobody, Nobody);
}

// Whether a run as root stays root (a service as a privileged installer) or runs as "nobody".
enum class Privileges { Dropped, Kept };

inline void prepare(QProcess &process, const QDir &root, rlim_t fileSizeLimit = RLIM_INFINITY,
    Privileges privileges = Privileges::Dropped)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), root.filePath(QStringLiteral("run")));
    environment.insert(QStringLiteral("TMPDIR"), root.filePath(QStringLiteral("tmp")));
    environment.insert(QStringLiteral("KEYLOOMS_LOG_STDERR"), QStringLiteral("1"));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    const bool dropToNobody = geteuid() == 0 && privileges == Privileges::Dropped;
    if (dropToNobody || fileSizeLimit != RLIM_INFINITY)
        process.setChildProcessModifier([dropToNobody, fileSizeLimit] {
            if (fileSizeLimit != RLIM_INFINITY) {
                std::signal(SIGXFSZ, SIG_DFL);
                const rlimit limit { fileSizeLimit, fileSizeLimit };
                if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                    _exit(126);
            }
            if (dropToNobody && (setgroups(0, nullptr) != 0 || setgid(Nobody) != 0 || setuid(Nobody) != 0))
                _exit(126);
        });
}

} // namespace EndToEndAccount
