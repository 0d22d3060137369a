#include "platform/workspace/ProcessTable.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

constexpr const char *Application = "/Applications/Editor.app/Contents/MacOS/Editor";
constexpr const char *Viewer = "/Applications/Viewer.app/Contents/MacOS/Viewer";

// A folder laid out like /proc: loadavg names the last identifier given, each process has
// its exe link, its stat (started long ago) and, for threads, a status naming its process.
class ProcFolder
{
public:
    ProcFolder() { setLastIdentifier(100); }
    QString path() const { return m_dir.path(); }

    void setLastIdentifier(qint64 last)
    {
        // In place: the table keeps the file open.
        QFile file(m_dir.filePath(QStringLiteral("loadavg")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("0.10 0.20 0.30 1/90 " + QByteArray::number(last) + '\n');
    }
    void start(qint64 pid, const char *executable, qint64 threadOf = 0)
    {
        const QString folder = m_dir.filePath(QString::number(pid));
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile stat(folder + QStringLiteral("/stat"));
        ASSERT_TRUE(stat.open(QIODevice::WriteOnly));
        stat.write(QByteArray::number(pid) + " (a b) S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 100 0 0\n");
        QFile status(folder + QStringLiteral("/status"));
        ASSERT_TRUE(status.open(QIODevice::WriteOnly));
        status.write("Name:\tx\nUmask:\t0022\nState:\tS\nTgid:\t" + QByteArray::number(threadOf ? threadOf : pid)
            + "\nNgid:\t0\nPid:\t" + QByteArray::number(pid) + "\n");
        ASSERT_TRUE(QFile::link(QString::fromUtf8(executable), folder + QStringLiteral("/exe")));
    }
    // As exec does: the same process, another executable.
    void exec(qint64 pid, const char *executable)
    {
        const QString link = m_dir.filePath(QString::number(pid) + QStringLiteral("/exe"));
        QFile::remove(link);
        ASSERT_TRUE(QFile::link(QString::fromUtf8(executable), link));
    }
    // Moved aside rather than removed, so that no later folder gets its inode number, as
    // none does in /proc.
    void end(qint64 pid)
    {
        ASSERT_TRUE(QDir().rename(m_dir.filePath(QString::number(pid)),
            m_dir.filePath(QStringLiteral(".ended-%1-%2").arg(pid).arg(++m_ended))));
    }

private:
    QTemporaryDir m_dir;
    int m_ended = 0;
};

QList<qint64> identifiers(const QList<ProcessTable::Entry> &entries)
{
    QList<qint64> found;
    for (const ProcessTable::Entry &entry : entries)
        found.append(entry.processIdentifier);
    return found;
}

} // namespace

TEST(ProcessTableTest, ListsTheProcessesOfBundlesWithTheirStartTimes)
{
    ProcFolder proc;
    proc.start(30, Viewer);
    proc.start(7, Application);
    proc.start(12, "/usr/bin/make");
    const auto table = ProcessTable::forProcFolder(proc.path());
    const QList<ProcessTable::Entry> entries = table->processes();
    ASSERT_EQ(identifiers(entries), (QList<qint64> { 7, 30 }));
    EXPECT_EQ(entries.at(0).executablePath, QString::fromUtf8(Application));
    EXPECT_EQ(entries.at(0).startTime, 100u);
    // Nothing changed: the same list again, which callers can tell by its data.
    EXPECT_EQ(table->processes().constData(), entries.constData());
    EXPECT_EQ(table->processesKeepingEnded().constData(), entries.constData());
}

// Without looking for ends, the table looks only at the identifiers given since its last
// read, not at every process.
TEST(ProcessTableTest, WithoutEndsOnlyIdentifiersGivenSinceTheLastReadAreLookedAt)
{
    ProcFolder proc;
    proc.start(7, Application);
    const auto table = ProcessTable::forProcFolder(proc.path());
    ASSERT_EQ(identifiers(table->processes()), QList<qint64> { 7 });

    proc.start(103, Viewer);
    proc.start(104, Viewer, 103); // a thread of 103: its link is its process's
    proc.start(90, Viewer); // below the last identifier: no new process can have it
    proc.end(7);
    proc.setLastIdentifier(105);
    EXPECT_EQ(identifiers(table->processesKeepingEnded()), (QList<qint64> { 7, 103 }))
        << "the new process, and the ended one still, as ends are not looked for";
    // /proc lists no threads; this folder would.
    proc.end(104);
    // The full read sees everything as it is.
    EXPECT_EQ(identifiers(table->processes()), (QList<qint64> { 90, 103 }));

    // An identifier given again belongs to a new process: the old one has ended.
    proc.end(90);
    proc.start(106, "/usr/bin/make");
    proc.setLastIdentifier(106);
    EXPECT_EQ(identifiers(table->processesKeepingEnded()), (QList<qint64> { 90, 103 }));
    // Wrapped around: a listing tells what runs, the identifiers of processes found
    // without one given again too.
    proc.end(103);
    proc.start(103, Application);
    proc.end(106);
    proc.start(106, Viewer);
    proc.setLastIdentifier(103);
    const QList<ProcessTable::Entry> wrapped = table->processesKeepingEnded();
    ASSERT_EQ(identifiers(wrapped), (QList<qint64> { 103, 106 }));
    EXPECT_EQ(wrapped.first().executablePath, QString::fromUtf8(Application));
}

// An identifier is given before its process shows in the folder: one that had none at a
// read is looked at again at the next one.
TEST(ProcessTableTest, AProcessThatShowsAfterItsIdentifierIsFoundAtTheNextRead)
{
    ProcFolder proc;
    const auto table = ProcessTable::forProcFolder(proc.path());
    ASSERT_TRUE(table->processes().isEmpty());
    proc.setLastIdentifier(102);
    proc.start(101, Viewer);
    EXPECT_EQ(identifiers(table->processesKeepingEnded()), QList<qint64> { 101 });
    proc.start(102, Application);
    EXPECT_EQ(identifiers(table->processesKeepingEnded()), (QList<qint64> { 101, 102 }));
}

// A process seen between fork and exec runs its parent's program; the look half a second
// later finds what it runs then, with or without a listing.
TEST(ProcessTableTest, AYoungProcessIsLookedAtAgainOnceItHasRunAWhile)
{
    for (const bool keepingEnded : { false, true }) {
        ProcFolder proc;
        const auto table = ProcessTable::forProcFolder(proc.path());
        ASSERT_TRUE(table->processes().isEmpty());
        const auto read = [&] { return keepingEnded ? table->processesKeepingEnded() : table->processes(); };
        proc.start(101, "/usr/bin/launcher");
        proc.setLastIdentifier(101);
        EXPECT_TRUE(read().isEmpty()) << keepingEnded;
        proc.exec(101, Application);
        EXPECT_TRUE(waitUntil([&] { return identifiers(read()) == QList<qint64> { 101 }; })) << keepingEnded;
        // Once looked at twice, a process is trusted: a later exec goes unseen.
        proc.exec(101, Viewer);
        EXPECT_EQ(read().first().executablePath, QString::fromUtf8(Application)) << keepingEnded;
    }
}
