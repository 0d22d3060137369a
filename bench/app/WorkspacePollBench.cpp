// The workspace's poll over a folder laid out like /proc with 250 processes, 200 of them
// running application bundles, against the earlier way of reading it (every entry listed
// with a stat, every executable link read on every poll); and once over the real /proc.
#include "platform/workspace/ProcessTable.h"
#include "platform/workspace/Workspace.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <climits>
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
    FakeMachine()
    {
        qputenv("HOME", dir.path().toLocal8Bit());
        for (int i = 0; i < Processes; ++i) {
            const qint64 pid = 1000 + i * 7;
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
            const QString folder = proc + QLatin1Char('/') + QString::number(pid);
            QDir().mkpath(folder);
            QFile stat(folder + QStringLiteral("/stat"));
            stat.open(QIODevice::WriteOnly);
            // Started long ago (tick 100 after boot).
            stat.write(QByteArray::number(pid) + " (App) S 1 1 1 0 -1 4194560 0 0 0 0 0 0 0 0 20 0 1 0 100 0 0\n");
            QFile::link(executable, folder + QStringLiteral("/exe"));
        }
    }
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

// Polls run a second apart: by the second one every process has been known long enough
// for its link to be trusted, as it is in the program between two polls.
void settle(Workspace &workspace)
{
    workspace.pollNow();
    QThread::msleep(600);
    workspace.pollNow();
}

void poll(benchmark::State &state, std::shared_ptr<const ProcessTable> table)
{
    Workspace workspace(std::move(table));
    workspace.setApplicationActive(true);
    QObject receiver;
    QObject::connect(&workspace, &Workspace::didLaunchApplication, &receiver, [] {});
    if (workspace.runningApplications().size() < 1)
        state.SkipWithError("no applications seen");
    settle(workspace);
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

void BM_PollFakeProc(benchmark::State &state)
{
    FakeMachine machine;
    poll(state, ProcessTable::forProcFolder(machine.proc));
}
BENCHMARK(BM_PollFakeProc)->Apply([](auto *b) { withRange(b); });

void BM_PollFakeProcListingEverything(benchmark::State &state)
{
    FakeMachine machine;
    poll(state, std::make_shared<ListingEverythingTable>(machine.proc));
}
BENCHMARK(BM_PollFakeProcListingEverything)->Apply([](auto *b) { withRange(b); });

// Whatever runs on this machine (few application bundles, if any).
void BM_PollSystemProc(benchmark::State &state)
{
    Workspace workspace(ProcessTable::forProcFolder(QStringLiteral("/proc")));
    workspace.setApplicationActive(true);
    QObject receiver;
    QObject::connect(&workspace, &Workspace::didLaunchApplication, &receiver, [] {});
    settle(workspace);
    for (auto _ : state)
        workspace.pollNow();
    state.counters["processes"] = double(QDir(QStringLiteral("/proc")).entryList({ QStringLiteral("[0-9]*") }).size());
}
BENCHMARK(BM_PollSystemProc)->Apply([](auto *b) { withRange(b); });

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
