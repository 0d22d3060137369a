/*
 * Builds small application bundles on disk and ends the processes that tests start from them. A
 * bundle is an Info.plist plus, if asked for, a copy of the sleeper program, which runs until it
 * is killed. Tests hand each started process to the guard, which kills what is left when it is
 * destroyed.
 */
#include "TestBundle.h"

#include "support/TemporaryHome.h"
#include "support/WaitUntil.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <signal.h>

QString writeTestBundle(const TemporaryHome &home, const QString &relativePath, const QByteArray &infoEntries,
    const QString &executableName)
{
    // The entries go in as they are, without escaping, so callers must pass well-formed XML.
    const QByteArray plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                             "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                             "<plist version=\"1.0\"><dict>"
        + infoEntries + "</dict></plist>\n";
    home.writeFile(relativePath + QStringLiteral("/Contents/Info.plist"), plist);
    if (!executableName.isEmpty()) {
        const QString target = home.filePath(relativePath + QStringLiteral("/Contents/MacOS/") + executableName);
        // Writing a placeholder first brings the MacOS folder into being, since QFile::copy
        // creates no folders.
        home.writeFile(relativePath + QStringLiteral("/Contents/MacOS/.keep"), QByteArray());
        // QFile::copy refuses to overwrite, so an executable from an earlier call has to go first.
        QFile::remove(target);
        QFile::copy(QStringLiteral(KL_SLEEPER_PATH), target);
        QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    return home.filePath(relativePath);
}

QString uniqueBundleIdentifier(const QString &base)
{
    static std::atomic<int> counter { 0 };
    // For example, base com.example.TestApp in process 1234 gives com.example.TestApp.p1234.1 on
    // the first call and ends in .2 on the next.
    return QStringLiteral("%1.p%2.%3").arg(base).arg(QCoreApplication::applicationPid()).arg(++counter);
}

bool killAndWait(qint64 processIdentifier)
{
    // To kill(), zero means the caller's whole process group and negative numbers mean groups or
    // every process, so these must not get through.
    if (processIdentifier <= 0)
        return false;
    ::kill(pid_t(processIdentifier), SIGKILL);
    // The link becomes unreadable as soon as the process is dead, even while it is a zombie its
    // parent has not yet collected.
    const QString exe = QStringLiteral("/proc/%1/exe").arg(processIdentifier);
    return waitUntil([&] { return QFileInfo(exe).symLinkTarget().isEmpty(); }, std::chrono::seconds(5));
}

LaunchedProcesses::~LaunchedProcesses()
{
    for (qint64 process : std::as_const(m_processes))
        killAndWait(process);
}

void LaunchedProcesses::add(qint64 processIdentifier)
{
    if (processIdentifier > 0)
        m_processes.append(processIdentifier);
}

bool LaunchedProcesses::kill(qint64 processIdentifier)
{
    // Taken off the list first, so the destructor does not signal the number again after the
    // system may have given it to another process.
    m_processes.removeAll(processIdentifier);
    return killAndWait(processIdentifier);
}
