/*
 * Answers one fixed form of log query from plain text log files and hands the result back as data
 * instead of printing it. run() checks the arguments word by word, turns the predicate into a
 * process name with senderOfPredicate(), asks SystemLog for that process's file and collects
 * recent entries from the rotated file and the current one. predicateForSender() is the inverse of
 * senderOfPredicate(), so a change to the escaping must be made in both.
 */
#include "LogShowCommand.h"

#include "platform/files/RegularFile.h"
#include "platform/log/SystemLog.h"

#include <QFile>

namespace {
const QByteArray Usage = "usage: log show --predicate 'sender == \"<process>\"' --info --debug --last 24h\n";

// The entries of one file from `since` on; an entry is a stamped line and the
// tab-indented lines that continue it.
void appendEntries(const QString &path, const QDateTime &since, QByteArray &out)
{
    // A FIFO or device in the log folder is skipped rather than waited on.
    UniqueFd fd = openRegularFile(path);
    QFile file;
    if (!fd.valid() || !file.open(fd.release(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return;
    // Carries the verdict on the last stamped line over to its continuation lines. Continuation
    // lines at the top of a file, before any stamped line, are dropped.
    bool keep = false;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        if (line.startsWith('\t')) {
            if (keep)
                out += line;
            continue;
        }
        // A line with no space, or with one at its start, gets an invalid stamp and is dropped
        // along with its continuations.
        const qsizetype space = line.indexOf(' ');
        const QDateTime stamp
            = space > 0 ? QDateTime::fromString(QString::fromLatin1(line.left(space)), Qt::ISODateWithMs) : QDateTime();
        keep = stamp.isValid() && stamp >= since;
        // A last line without a newline gets one, so that output appended later starts on its own
        // line.
        if (keep)
            out += line.endsWith('\n') ? line : line + '\n';
    }
}
} // namespace

std::optional<QString> LogShowCommand::senderOfPredicate(const QString &predicate)
{
    static const QString prefix = QStringLiteral("sender == \"");
    // The prefix itself ends in a quote, so the bare text `sender == "` passes the first two
    // tests; the size test refuses it.
    if (!predicate.startsWith(prefix) || !predicate.endsWith(QLatin1Char('"')) || predicate.size() <= prefix.size())
        return std::nullopt;
    QString name;
    for (qsizetype i = prefix.size(); i < predicate.size() - 1; ++i) {
        const QChar c = predicate.at(i);
        if (c == QLatin1Char('\\')) {
            // A backslash may not use up the closing quote: `sender == "a\"` is refused.
            if (i + 1 >= predicate.size() - 1)
                return std::nullopt;
            const QChar next = predicate.at(++i);
            if (next != QLatin1Char('"') && next != QLatin1Char('\\'))
                return std::nullopt;
            name.append(next);
        } else if (c == QLatin1Char('"')) {
            return std::nullopt;
        } else {
            name.append(c);
        }
    }
    if (name.isEmpty())
        return std::nullopt;
    return name;
}

QString LogShowCommand::predicateForSender(const QString &processName)
{
    QString escaped = processName;
    // Backslashes go first; in the other order the ones added before quotes would be doubled too.
    // The name a"b becomes a\"b.
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QStringLiteral("sender == \"%1\"").arg(escaped);
}

LogShowCommand::Outcome LogShowCommand::run(const QStringList &arguments, const QDateTime &now)
{
    Outcome outcome;
    const bool shape = arguments.size() == 7 && arguments.at(0) == QLatin1String("show")
        && arguments.at(1) == QLatin1String("--predicate") && arguments.at(3) == QLatin1String("--info")
        && arguments.at(4) == QLatin1String("--debug") && arguments.at(5) == QLatin1String("--last")
        && arguments.at(6) == QLatin1String("24h");
    if (!shape) {
        outcome.exitCode = UsageError;
        outcome.standardError = Usage;
        return outcome;
    }
    const std::optional<QString> sender = senderOfPredicate(arguments.at(2));
    const QString path = sender ? SystemLog::logFilePathForProcess(*sender) : QString();
    if (path.isEmpty()) {
        outcome.exitCode = BadPredicate;
        outcome.standardError = "log: unsupported predicate: " + arguments.at(2).toUtf8() + "\n";
        return outcome;
    }
    const QDateTime since = now.addSecs(-24 * 3600);
    QString rotated = path;
    // Swaps the last four characters, so the path must end in ".log": X.log gives X.1.log.
    rotated.replace(rotated.size() - 4, 4, QStringLiteral(".1.log"));
    appendEntries(rotated, since, outcome.standardOutput);
    appendEntries(path, since, outcome.standardOutput);
    return outcome;
}
