#pragma once

#include <QString>

#include <sys/types.h>

// The user at the machine's console: the active user of seat0 as logind records it
// ("ACTIVE_UID=" in its seat file), or 0 when there is no seat, no active session or
// the file cannot be read.
class ConsoleUser
{
public:
    static constexpr const char *DefaultSeatsDirectory = "/run/systemd/seats";

    explicit ConsoleUser(const QString &seatsDirectory = QString::fromLatin1(DefaultSeatsDirectory));

    uid_t userId() const;

private:
    QString m_seatsDirectory;
};
