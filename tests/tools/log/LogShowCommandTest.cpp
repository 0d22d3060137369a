// The unified-log command: exactly one shape of arguments, the process's entries of the
// last day.

#include "tools/log/LogShowCommand.h"

#include "platform/log/SystemLog.h"

#include "support/TemporaryHome.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTimeZone>

#include <future>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The fixed clock that in-process runs get as their second argument. A day back from it is
// 2026-11-13T09:05:00.000Z, so the stamps in the log files below can sit just inside or outside
// the window whenever the suite runs.
const QDateTime Now = QDateTime(QDate(2026, 11, 14), QTime(9, 5), Qt::UTC);

// Builds the one accepted argument list with only the predicate left open, so tests vary what is
// asked for without disturbing the shape.
QStringList arguments(const QString &predicate)
{
    return { QStringLiteral("show"), QStringLiteral("--predicate"), predicate, QStringLiteral("--info"),
        QStringLiteral("--debug"), QStringLiteral("--last"), QStringLiteral("24h") };
}
} // namespace

TEST(LogShowCommand, AcceptsOnlyTheOneShapeOfArguments)
{
    // Each list strays from the accepted shape in one way: empty, cut short, another subcommand,
    // another period, or one argument too many. The fixed words must match exactly, and trailing
    // extras are not ignored.
    const QList<QStringList> refused {
        {},
        { QStringLiteral("show") },
        { QStringLiteral("stream"), QStringLiteral("--predicate"), QStringLiteral("sender == \"A\""),
            QStringLiteral("--info"), QStringLiteral("--debug"), QStringLiteral("--last"), QStringLiteral("24h") },
        { QStringLiteral("show"), QStringLiteral("--predicate"), QStringLiteral("sender == \"A\""),
            QStringLiteral("--info"), QStringLiteral("--debug"), QStringLiteral("--last"), QStringLiteral("48h") },
        arguments(QStringLiteral("sender == \"A\"")) + QStringList { QStringLiteral("--style") },
    };
    for (const QStringList &list : refused) {
        const LogShowCommand::Outcome outcome = LogShowCommand::run(list, Now);
        EXPECT_EQ(outcome.exitCode, LogShowCommand::UsageError) << list.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(outcome.standardError.startsWith("usage: log show"));
        EXPECT_TRUE(outcome.standardOutput.isEmpty());
    }
}

TEST(LogShowCommand, PredicatesNameOneProcessWithItsQuotesEscaped)
{
    // The predicate column holds the text after C++ unescaping. In the second row the command sees
    // \" around looms and must hand back plain quotes; in the sixth, \x is an escape it does not
    // know, so the whole predicate is refused.
    const struct
    {
        const char *predicate;
        const char *sender; // null: refused
    } cases[] = {
        { "sender == \"Keylooms\"", "Keylooms" },
        { "sender == \"Key \\\"looms\\\"\"", "Key \"looms\"" },
        { "sender == \"back\\\\slash\"", "back\\slash" },
        { "sender == \"\"", nullptr },
        { "sender == \"a\" OR sender == \"b\"", nullptr },
        { "sender == \"a\\x\"", nullptr },
        { "process == \"a\"", nullptr },
        { "sender == \"a", nullptr },
    };
    for (const auto &c : cases) {
        const auto sender = LogShowCommand::senderOfPredicate(QString::fromUtf8(c.predicate));
        if (!c.sender) {
            EXPECT_FALSE(sender) << c.predicate;
            EXPECT_EQ(LogShowCommand::run(arguments(QString::fromUtf8(c.predicate)), Now).exitCode,
                LogShowCommand::BadPredicate)
                << c.predicate;
            continue;
        }
        // Fatal, because the next lines dereference the optional.
        ASSERT_TRUE(sender) << c.predicate;
        EXPECT_EQ(*sender, QString::fromUtf8(c.sender));
        // Building the predicate again must give the same text, which ties escaping and parsing
        // together as exact inverses.
        EXPECT_EQ(LogShowCommand::predicateForSender(*sender), QString::fromUtf8(c.predicate));
    }
    EXPECT_EQ(LogShowCommand::run(arguments(QStringLiteral("sender == \"../etc/x\"")), Now).exitCode,
        LogShowCommand::BadPredicate)
        << "a name is never a path";
}

TEST(LogShowCommand, PrintsTheEntriesOfTheLastDayWithTheirContinuationLines)
{
    TemporaryHome home;
    ASSERT_TRUE(home.writeFile(QStringLiteral("Library/Logs/Keylooms.1.log"),
        "2026-11-13T08:00:00.000Z Keylooms[1]: too old\n"
        "2026-11-13T09:30:00.000Z Keylooms[1]: rotated but recent\n"));
    // A line that starts with a tab shares the fate of the stamped line above it. The first entry
    // is one millisecond outside the window, so its continuation goes too, while "second line" is
    // printed with its entry. The last line has neither stamp nor tab and is left out.
    ASSERT_TRUE(home.writeFile(QStringLiteral("Library/Logs/Keylooms.log"),
        "2026-11-13T09:04:59.999Z Keylooms[2]: a second too old\n"
        "\tits continuation\n"
        "2026-11-14T09:00:00.000Z Keylooms[2]: first line\n"
        "\tsecond line\n"
        "garbage without a stamp\n"));
    const LogShowCommand::Outcome outcome
        = LogShowCommand::run(arguments(QStringLiteral("sender == \"Keylooms\"")), Now);
    EXPECT_EQ(outcome.exitCode, 0);
    // Entries from the rotated file come before those of the current one, which keeps the output
    // in time order.
    EXPECT_EQ(outcome.standardOutput,
        "2026-11-13T09:30:00.000Z Keylooms[1]: rotated but recent\n"
        "2026-11-14T09:00:00.000Z Keylooms[2]: first line\n"
        "\tsecond line\n");
    EXPECT_EQ(LogShowCommand::run(arguments(QStringLiteral("sender == \"Other\"")), Now).standardOutput, "");
}

TEST(LogShowCommand, AFifoInTheLogFolderIsSkippedNotWaitedOn)
{
    TemporaryHome home;
    ASSERT_TRUE(home.writeFile(QStringLiteral("Library/Logs/Keylooms.1.log"),
        "2026-11-14T09:00:00.000Z Keylooms[1]: kept\n"));
    const QByteArray fifo = QFile::encodeName(home.path() + QStringLiteral("/Library/Logs/Keylooms.log"));
    ASSERT_EQ(mkfifo(fifo.constData(), 0600), 0);
    // Opening a FIFO for reading blocks until a writer appears, so the command runs on another
    // thread and a hang becomes a failure after ten seconds.
    auto showing = std::async(std::launch::async,
        [] { return LogShowCommand::run(arguments(QStringLiteral("sender == \"Keylooms\"")), Now); });
    if (showing.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Opening the write end releases a reader stuck in open, and closing it gives that reader
        // end of file. Without this, the wait below and the future's destructor would block for
        // good. O_NONBLOCK makes the open fail at once when nobody is reading.
        const int writer = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
        showing.wait();
        FAIL() << "reading a FIFO blocked";
    }
    const LogShowCommand::Outcome outcome = showing.get();
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.standardOutput, "2026-11-14T09:00:00.000Z Keylooms[1]: kept\n");
}

TEST(LogShowCommand, TheSystemLogWritesWhatTheCommandReads)
{
    TemporaryHome home;
    const QString path = SystemLog::logFilePathForProcess(QStringLiteral("Keylooms"));
    EXPECT_EQ(path, home.filePath(QStringLiteral("Library/Logs/Keylooms.log")));
    SystemLog::setLogFilePath(path);
    SystemLog::write(QStringLiteral("Keylooms: one\ntwo"));
    // Clearing the path ends file logging, so the next message must not reach the file.
    SystemLog::setLogFilePath(QString());
    SystemLog::write(QStringLiteral("not kept"));

    QProcess command;
    // The real executable runs here with its own clock, which works because the entry was written
    // moments ago. HOME points it at the same log folder.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    command.setProcessEnvironment(environment);
    command.start(QStringLiteral(KL_LOG_COMMAND_PATH), arguments(QStringLiteral("sender == \"Keylooms\"")));
    ASSERT_TRUE(command.waitForFinished(10000));
    EXPECT_EQ(command.exitCode(), 0);
    const QString output = QString::fromUtf8(command.readAllStandardOutput());
    // Only the end is compared, since the stamp and pid differ on each run. The newline inside the
    // message comes back as a newline and a tab, the form the command reads as a continuation.
    EXPECT_TRUE(output.endsWith(QStringLiteral("]: Keylooms: one\n\ttwo\n"))) << output.toStdString();
    // Two newlines mean one entry with one continuation; the message written after clearing the
    // path would have added a third.
    EXPECT_EQ(output.count(QLatin1Char('\n')), 2);
}
