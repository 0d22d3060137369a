#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

// Our unified-log command: "show --predicate 'sender == "<process>"' --info --debug
// --last 24h", nothing else. Prints the entries of that process's log file
// (~/Library/Logs/<process>.log, and the one it rotated into) from the last 24 hours.
class LogShowCommand
{
public:
    enum ExitCode { Success = 0, UsageError = 64, BadPredicate = 65 };

    struct Outcome
    {
        int exitCode = Success;
        QByteArray standardOutput;
        QByteArray standardError;
    };

    static Outcome run(const QStringList &arguments, const QDateTime &now);

    // The process name of a predicate `sender == "<name>"`, with \" and \\ inside the
    // quotes; nothing for any other predicate.
    static std::optional<QString> senderOfPredicate(const QString &predicate);
    // The predicate that selects a process's entries, its name escaped.
    static QString predicateForSender(const QString &processName);
};
