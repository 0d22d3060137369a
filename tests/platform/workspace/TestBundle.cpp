#include "TestBundle.h"

#include "support/TemporaryHome.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <signal.h>

QString writeTestBundle(const TemporaryHome &home, const QString &relativePath, const QByteArray &infoEntries,
    const QString &executableName)
{
    const QByteArray plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                             "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                             "<plist version=\"1.0\"><dict>"
        + infoEntries + "</dict></plist>\n";
    home.writeFile(relativePath + QStringLiteral("/Contents/Info.plist"), plist);
    if (!executableName.isEmpty()) {
        const QString target = home.filePath(relativePath + QStringLiteral("/Contents/MacOS/") + executableName);
        home.writeFile(relativePath + QStringLiteral("/Contents/MacOS/.keep"), QByteArray());
        QFile::remove(target);
        QFile::copy(QStringLiteral(KL_SLEEPER_PATH), target);
        QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    return home.filePath(relativePath);
}

bool killAndWait(qint64 processIdentifier)
{
    if (processIdentifier <= 0)
        return false;
    ::kill(pid_t(processIdentifier), SIGKILL);
    QElapsedTimer timer;
    timer.start();
    const QString exe = QStringLiteral("/proc/%1/exe").arg(processIdentifier);
    while (timer.elapsed() < 5000) {
        if (QFileInfo(exe).symLinkTarget().isEmpty())
            return true;
        QThread::msleep(5);
    }
    return false;
}
