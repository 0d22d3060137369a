// The crash handler's speed and the start-up cost of crash reporting, measured on child
// processes of this program:
// - ReportLatency: a child starts the client, notes the time and crashes; the parent
//   takes the time the child is gone. Everything the handler does (the report written,
//   the old action put back, the signal raised again) lies in between.
// - StartupOnVersusOff: a child that starts the client and ends, against one that only
//   ends, in turn; the difference of the pair is what crash reporting adds to start-up.
// - StartCall: the start call itself in this process (the last run's work runs on the
//   client's own thread and is not part of it).
// Each reports min, median and max over its iterations, in milliseconds.
#include "frameworks/crashclient/CrashClient.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {
std::string self;

double monotonicMs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

bool startClient()
{
    return CrashClient::start([](CrashClientOptions &options) {
        options.dsn = QStringLiteral("https://public@crash.invalid/1");
        options.environment = QStringLiteral("production");
    });
}

// Runs this program as a child in a mode; answers the wall time to its end, and the
// time it wrote to the pipe (crash mode) in *noted.
double runChild(const char *mode, double *noted = nullptr)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const double begin = monotonicMs();
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        execl(self.c_str(), self.c_str(), "--child", mode, fd.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    double at = 0;
    const ssize_t got = read(fds[0], &at, sizeof at);
    int status = 0;
    waitpid(child, &status, 0);
    const double end = monotonicMs();
    close(fds[0]);
    if (noted)
        *noted = got == sizeof at ? at : -1;
    return end - begin;
}

void report(benchmark::State &state, const char *name, std::vector<double> values)
{
    if (values.empty())
        return;
    std::sort(values.begin(), values.end());
    const std::string prefix(name);
    state.counters[prefix + "_min"] = values.front();
    state.counters[prefix + "_median"] = values[values.size() / 2];
    state.counters[prefix + "_max"] = values.back();
}

void ReportLatency(benchmark::State &state)
{
    std::vector<double> latencies;
    const QString pending = CrashClient::reportsFolder() + QStringLiteral("/Pending");
    for (auto _ : state) {
        double noted = 0;
        runChild("crash", &noted);
        const double gone = monotonicMs();
        const QStringList reports = QDir(pending).entryList({ QStringLiteral("*.crash") }, QDir::Files);
        bool written = reports.size() == 1;
        if (written) {
            QFile file(pending + QLatin1Char('/') + reports.first());
            written = file.open(QIODevice::ReadOnly) && file.readAll().endsWith("End\n");
            file.remove();
        }
        if (!written || noted < 0) {
            state.SkipWithError("no complete report");
            break;
        }
        latencies.push_back(gone - noted);
    }
    report(state, "signal_to_gone_ms", latencies);
}
BENCHMARK(ReportLatency)->Iterations(11)->UseRealTime()->Unit(benchmark::kMillisecond);

void StartupOnVersusOff(benchmark::State &state)
{
    std::vector<double> on, off, added;
    for (auto _ : state) {
        const double withReporting = runChild("on");
        const double without = runChild("off");
        on.push_back(withReporting);
        off.push_back(without);
        added.push_back(withReporting - without);
    }
    report(state, "on_ms", on);
    report(state, "off_ms", off);
    report(state, "added_ms", added);
}
BENCHMARK(StartupOnVersusOff)->Iterations(21)->UseRealTime()->Unit(benchmark::kMillisecond);

void StartCall(benchmark::State &state)
{
    std::vector<double> calls;
    for (auto _ : state) {
        const double begin = monotonicMs();
        const bool started = startClient();
        calls.push_back(monotonicMs() - begin);
        state.PauseTiming();
        CrashClient::close();
        state.ResumeTiming();
        if (!started) {
            state.SkipWithError("not started");
            break;
        }
    }
    report(state, "start_ms", calls);
}
BENCHMARK(StartCall)->Iterations(51)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0) {
        const int fd = std::atoi(argv[3]);
        const std::string mode = argv[2];
        if (mode == "off")
            return 0;
        if (!startClient())
            return 2;
        if (mode == "crash") {
            const double at = monotonicMs();
            if (write(fd, &at, sizeof at) != sizeof at)
                return 3;
            std::raise(SIGSEGV);
        }
        return 0;
    }
    self = argv[0];
    // A private account for the reports of the children and this process.
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
