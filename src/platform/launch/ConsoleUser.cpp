/*
 * Finds the console user by scanning logind's seat0 file for its first ACTIVE_UID line;
 * "ACTIVE_UID=1000" gives 1000.
 */
#include "ConsoleUser.h"

#include <QDir>
#include <QFile>

ConsoleUser::ConsoleUser(const QString &seatsDirectory)
    : m_seatsDirectory(seatsDirectory)
{ }

uid_t ConsoleUser::userId() const
{
    QFile seat(QDir(m_seatsDirectory).filePath(QStringLiteral("seat0")));
    if (!seat.open(QIODevice::ReadOnly))
        return 0;
    // The file is a few short KEY=value lines; anything larger is not logind's.
    const QByteArray content = seat.read(64 * 1024);
    for (const QByteArray &line : content.split('\n')) {
        if (!line.startsWith("ACTIVE_UID="))
            continue;
        bool ok = false;
        const qulonglong value = line.mid(int(sizeof("ACTIVE_UID=") - 1)).trimmed().toULongLong(&ok);
        // The highest uid_t value is reserved to mean "no user", so 4294967295 is turned down like
        // text that isn't a number.
        if (!ok || value >= qulonglong(uid_t(-1)))
            return 0;
        return uid_t(value);
    }
    return 0;
}
