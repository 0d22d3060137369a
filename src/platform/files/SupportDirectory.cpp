/*
 * Works out the program's support folder from HOME and creates it on request.
 * makeApplicationSupportDirectory() takes the path from applicationSupportPath(), makes each
 * missing folder from the root down and returns the canonical path. Nothing is cached between
 * calls.
 */
#include "platform/files/SupportDirectory.h"

#include "platform/files/AtomicWrite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

QString homeFolder()
{
    // QDir::homePath() answers "/" when HOME is unset, which is no account.
    const QString home = qEnvironmentVariable("HOME");
    return home.isEmpty() ? QString() : QDir::cleanPath(home);
}

} // namespace

QString applicationSupportPath()
{
    const QString home = homeFolder();
    if (home.isEmpty())
        return {};
    return home + QStringLiteral("/Library/Application Support/") + SupportDirectoryName;
}

QString makeApplicationSupportDirectory(Error *error)
{
    const QString path = applicationSupportPath();
    const auto fail = [&](int number, const QString &description) {
        if (error)
            *error = Error::make(PosixErrorDomain, number, description);
        return QString();
    };
    if (path.isEmpty())
        return fail(ENOENT, QStringLiteral("There is no home folder to hold the application support folder."));
    // Folder by folder, so that a failure names its real cause.
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QByteArray folder;
    for (const QString &part : parts) {
        // For a home of /home/a this grows from /home to /home/a, then /home/a/Library and so on.
        folder += '/' + QFile::encodeName(part);
        struct stat status;
        // stat() follows links, so a link to a folder counts as one. mkdir() is tried only when no
        // folder was found, which makes its errno the one read below.
        if ((::stat(folder.constData(), &status) == 0 && S_ISDIR(status.st_mode))
            || ::mkdir(folder.constData(), 0755) == 0)
            continue;
        int number = errno;
        // Either another process made the folder since the first stat(), which is fine, or
        // something else has the name.
        if (number == EEXIST) {
            if (::stat(folder.constData(), &status) == 0 && S_ISDIR(status.st_mode))
                continue;
            number = ENOTDIR;
        }
        return fail(number,
            QStringLiteral("The folder “%1” could not be created: %2")
                .arg(path, QString::fromLocal8Bit(std::strerror(number))));
    }
    return QFileInfo(path).canonicalFilePath();
}
