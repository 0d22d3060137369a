// The workspace's poll over a folder laid out like /proc with 250 processes, 200 of them
// running application bundles, with 0, 5 or 20 other processes new at each poll (what a
// busy machine starts in a second), against a listing of the folder on every poll (as
// before, when anything had started) and the earlier way of reading it (every entry
// listed with a stat, every executable link read on every poll); and over the real /proc,
// looking for starts only and listing.
// As in the program, polls come a little over half a second apart (the second look at
// young processes is then due, and the caches have cooled), the pause not timed.
#include "platform/workspace/ProcessTable.h"
#include "platform/workspace/Workspace.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <sys/eventfd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <functional>
#include <unistd.h>
#include <vector>

namespace {

constexpr int Processes = 250;
constexpr int Applications = 200;

// A HOME with the bundles and a process folder whose <pid>/exe links point into them.
struct FakeMachine
{
    QTemporaryDir dir;
    QString proc = dir.filePath(QStringLiteral("proc"));
    qint64 lastIdentifier = 0;
    std::vector<qint64> started; // by start() in order, the oldest first
    FakeMachine()
    {
        qputenv("HOME", dir.path().toLocal8Bit());
        for (int i = 0; i < Processes; ++i) {
            QString executable = QStringLiteral("/usr/bin/tool%1").arg(i);
            if (i < Applications) {
                const QString contents = dir.filePath(QStringLiteral("Applications/App%1.app/Contents").arg(i));
                QDir().mkpath(contents + QStringLiteral("/MacOS"));
                QFile info(contents + QStringLiteral("/Info.plist"));
                info.open(QIODevice::WriteOnly);
                info.write(QStringLiteral("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                                          "<key>CFBundleIdentifier</key><string>com.example.app%1</string>"
                                          "<key>CFBundleName</key><string>App %1</string></dict></plist>")
                               .arg(i)
                               .toUtf8());
                executable = contents + QStringLiteral("/MacOS/App");
            }
            addProcess(1000 + i * 7, executable);
        }
        lastIdentifier = 1000 + Processes * 7;
        writeLoadAverage();
    }
    void addProcess(qint64 pid, const QString &executable)
    {
        const QString folder = proc + QLatin1Char('/') + QString::number(pid);
        QDir().mkpath(folder);
        QFile stat(folder + QStringLiteral("/stat"));
        stat.open(QIODevice::WriteOnly);
        // Started long ago (tick 100 after boot).
        stat.write(QByteArray::number(pid) + " (App) S 1 1 1 0 -1 4194560 0 0 0 0 0 0 0 0 20 0 1 0 100 0 0\n");
        QFile::link(executable, folder + QStringLiteral("/exe"));
    }
    // In place: the table keeps the file open.
    void writeLoadAverage()
    {
        QFile file(proc + QStringLiteral("/loadavg"));
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(
            "0.00 0.00 0.00 1/" + QByteArray::number(Processes) + ' ' + QByteArray::number(lastIdentifier) + '\n');
    }
    // Count processes that run no bundle start; those started two rounds before end.
    void start(int count)
    {
        while (started.size() > size_t(2 * count)) {
            QDir(proc + QLatin1Char('/') + QString::number(started.front())).removeRecursively();
            started.erase(started.begin());
        }
        for (int i = 0; i < count; ++i) {
            ++lastIdentifier;
            addProcess(lastIdentifier, QStringLiteral("/usr/bin/compiler%1").arg(lastIdentifier));
            started.push_back(lastIdentifier);
        }
        writeLoadAverage();
    }
};

// The table as the program has it: every process watched through a descriptor (here one
// that never ends), so that a poll need only look for what started. Listing, it lists
// /proc on every poll all the same (the reference: what a poll cost before).
class WatchedTable : public ProcessTable
{
public:
    explicit WatchedTable(std::shared_ptr<const ProcessTable> table, bool listing = false)
        : m_table(std::move(table))
        , m_listing(listing)
    { }
    QList<Entry> processes() const override { return m_table->processes(); }
    QList<Entry> processesKeepingEnded() const override
    {
        return m_listing ? m_table->processes() : m_table->processesKeepingEnded();
    }
    UniqueFd terminationDescriptor(const Entry &process) const override
    {
        UniqueFd descriptor = m_table->terminationDescriptor(process);
        return descriptor.valid() ? std::move(descriptor) : UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    }

private:
    std::shared_ptr<const ProcessTable> m_table;
    bool m_listing;
};

// The earlier reading: a listing with a stat per entry, then every link read again.
class ListingEverythingTable : public ProcessTable
{
public:
    explicit ListingEverythingTable(const QString &folder)
        : m_folder(folder)
    { }
    QList<Entry> processes() const override
    {
        QList<Entry> entries;
        for (const QString &name : QDir(m_folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            bool numeric = false;
            const qint64 pid = name.toLongLong(&numeric);
            if (!numeric)
                continue;
            char buffer[PATH_MAX];
            const QByteArray link = QFile::encodeName(m_folder + QLatin1Char('/') + name + QStringLiteral("/exe"));
            const ssize_t length = ::readlink(link.constData(), buffer, sizeof buffer);
            if (length > 0 && length < ssize_t(sizeof buffer))
                entries.append(Entry { pid, QFile::decodeName(QByteArray(buffer, int(length))), 0 });
        }
        std::sort(entries.begin(), entries.end(),
            [](const Entry &a, const Entry &b) { return a.processIdentifier < b.processIdentifier; });
        return entries;
    }

private:
    QString m_folder;
};

constexpr auto Pause = std::chrono::milliseconds(550);

// Observed from the start, its watches set up as on the program's next turn, and polled
// past the second look at every process.
void observe(Workspace &workspace, QObject &receiver)
{
    workspace.setApplicationActive(true);
    QObject::connect(&workspace, &Workspace::didLaunchApplication, &receiver, [] {});
    QCoreApplication::processEvents();
    workspace.pollNow();
    QThread::msleep(Pause.count());
    workspace.pollNow();
}

// Each poll after a pause, in which `between` may change the machine.
void pollAfterPauses(benchmark::State &state, Workspace &workspace, const std::function<void()> &between)
{
    for (auto _ : state) {
        state.PauseTiming();
        QThread::msleep(Pause.count());
        if (between)
            between();
        QCoreApplication::processEvents();
        state.ResumeTiming();
        workspace.pollNow();
    }
}

void poll(benchmark::State &state, std::shared_ptr<const ProcessTable> table)
{
    Workspace workspace(std::move(table));
    QObject receiver;
    observe(workspace, receiver);
    if (workspace.runningApplications().size() < 1)
        state.SkipWithError("no applications seen");
    for (auto _ : state)
        workspace.pollNow();
    state.counters["applications"] = double(workspace.runningApplications().size());
}

// Run with --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true for
// min/median/max over interleaved runs.
benchmark::internal::Benchmark *withRange(benchmark::internal::Benchmark *b)
{
    return b->Unit(benchmark::kMicrosecond)
        ->ComputeStatistics("min", [](const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); })
        ->ComputeStatistics("max", [](const std::vector<double> &v) { return *std::max_element(v.begin(), v.end()); });
}

void pollFakeProc(benchmark::State &state, bool listing)
{
    FakeMachine machine;
    Workspace workspace(std::make_shared<WatchedTable>(ProcessTable::forProcFolder(machine.proc), listing));
    QObject receiver;
    observe(workspace, receiver);
    if (workspace.runningApplications().size() != Applications || workspace.watchedProcessCount() != Applications)
        state.SkipWithError("not every application seen and watched");
    const int starting = int(state.range(0));
    pollAfterPauses(state, workspace, [&] { machine.start(starting); });
    state.counters["applications"] = double(workspace.runningApplications().size());
}
void BM_PollFakeProc(benchmark::State &state)
{
    pollFakeProc(state, false);
}
BENCHMARK(BM_PollFakeProc)->ArgName("new")->Arg(0)->Arg(5)->Arg(20)->Iterations(10)->Apply([](auto *b) {
    withRange(b);
});

void BM_PollFakeProcListing(benchmark::State &state)
{
    pollFakeProc(state, true);
}
BENCHMARK(BM_PollFakeProcListing)->ArgName("new")->Arg(0)->Arg(5)->Arg(20)->Iterations(10)->Apply([](auto *b) {
    withRange(b);
});

// The reference: every link read on every poll, polls back to back.
void BM_PollFakeProcListingEverything(benchmark::State &state)
{
    FakeMachine machine;
    poll(state, std::make_shared<ListingEverythingTable>(machine.proc));
}
BENCHMARK(BM_PollFakeProcListingEverything)->Apply([](auto *b) { withRange(b); });

// Whatever runs on this machine (few application bundles, if any), and whatever it
// starts meanwhile: "new" counts the process identifiers given between two polls.
void pollSystemProc(benchmark::State &state, bool listing)
{
    Workspace workspace(std::make_shared<WatchedTable>(ProcessTable::forProcFolder(QStringLiteral("/proc")), listing));
    QObject receiver;
    observe(workspace, receiver);
    const auto lastIdentifier = [] {
        QFile file(QStringLiteral("/proc/loadavg"));
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().split(' ').last().toLongLong() : 0;
    };
    const qint64 first = lastIdentifier();
    pollAfterPauses(state, workspace, {});
    state.counters["new"] = double(lastIdentifier() - first) / double(std::max<qint64>(1, state.iterations()));
    state.counters["processes"] = double(QDir(QStringLiteral("/proc")).entryList({ QStringLiteral("[0-9]*") }).size());
}
void BM_PollSystemProc(benchmark::State &state)
{
    pollSystemProc(state, false);
}
BENCHMARK(BM_PollSystemProc)->Iterations(10)->Apply([](auto *b) { withRange(b); });

void BM_PollSystemProcListing(benchmark::State &state)
{
    pollSystemProc(state, true);
}
BENCHMARK(BM_PollSystemProcListing)->Iterations(10)->Apply([](auto *b) { withRange(b); });

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
