// Install-mode pass over a signed zip of about 200 MiB in 2,000 files, measured against
// the bare work underneath (unzip of the same archive plus a SHA-512 of it, by sha512sum
// and by `openssl dgst -sha512`, the faster yardstick), and the swap of a synced
// 2,000-file bundle. Peak resident memory is reported as counters (MiB).
#include "tools/common/VLFileTree.h"
#include "tools/installer/VLInstallationPipeline.h"
#include "tools/installer/VLInstallationRequest.h"

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

constexpr int fileCount = 2000;
constexpr qsizetype fileSize = 100 * 1024; // 2,000 x 100 KiB: about 200 MiB

double peakMiB(int who)
{
    rusage usage {};
    getrusage(who, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// Peak resident set of this process since the last reset, from /proc (MiB).
void resetPeak()
{
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    if (file.open(QIODevice::WriteOnly))
        file.write("5");
}

double statusMiB(const char *key)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

void writeBundle(const QString &bundle, int files, qsizetype size)
{
    QRandomGenerator random(42);
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < files; ++i) {
        const QString folder = bundle + QStringLiteral("/Contents/Resources/group%1").arg(i % 40);
        QDir().mkpath(folder);
        // Mostly random, so the archive stays about as large as its contents.
        random.fillRange(reinterpret_cast<quint32 *>(data.data()), size / 4);
        QFile file(folder + QStringLiteral("/item%1.bin").arg(i));
        file.open(QIODevice::WriteOnly);
        file.write(data);
    }
    QFile info(bundle + QStringLiteral("/Contents/Info.plist"));
    info.open(QIODevice::WriteOnly);
    info.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
               "<string>com.korvane.Keylooms</string></dict></plist>\n");
}

bool run(const QString &program, const QStringList &arguments, const QString &folder = {})
{
    QProcess process;
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitCode() == 0;
}

// Made once: the signed archive, its key and an installed bundle to update.
struct ZipFixture
{
    QTemporaryDir dir;
    QString zip;
    QString installed;
    QString publicKey;
    QString signature;
    QString base;

    ZipFixture()
    {
        const QString source = dir.filePath(QStringLiteral("source"));
        writeBundle(source + QStringLiteral("/Foo.app"), fileCount, fileSize);
        zip = dir.filePath(QStringLiteral("Foo.zip"));
        run(QStringLiteral("/usr/bin/zip"), { QStringLiteral("-qry1"), zip, QStringLiteral("Foo.app") }, source);
        QDir(source).removeRecursively();
        installed = dir.filePath(QStringLiteral("Applications/Foo.app"));
        writeBundle(installed, 10, 1024);
        base = dir.filePath(QStringLiteral("base"));
        QDir().mkpath(base);
        QFile::setPermissions(base, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        unsigned char pk[crypto_sign_PUBLICKEYBYTES];
        unsigned char sk[crypto_sign_SECRETKEYBYTES];
        crypto_sign_keypair(pk, sk);
        QFile file(zip);
        file.open(QIODevice::ReadOnly);
        const QByteArray bytes = file.readAll();
        unsigned char sig[crypto_sign_BYTES];
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char *>(bytes.constData()),
            static_cast<unsigned long long>(bytes.size()), sk);
        publicKey = QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(pk), sizeof pk).toBase64());
        signature = QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(sig), sizeof sig).toBase64());
    }
};

ZipFixture &zipFixture()
{
    static ZipFixture fixture;
    return fixture;
}

// Samples the anonymous and file-backed resident sets while it lives.
class RssSampler
{
public:
    RssSampler()
        : m_thread([this] {
            while (!m_stop) {
                m_anon = std::max(m_anon.load(), statusMiB("RssAnon:"));
                m_file = std::max(m_file.load(), statusMiB("RssFile:"));
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        })
    { }
    ~RssSampler()
    {
        m_stop = true;
        m_thread.join();
    }
    double anon() const { return m_anon; }
    double file() const { return m_file; }

private:
    std::atomic<bool> m_stop { false };
    std::atomic<double> m_anon { 0 };
    std::atomic<double> m_file { 0 };
    std::thread m_thread;
};

void BM_InstallModeZip(benchmark::State &state)
{
    ZipFixture &fixture = zipFixture();
    state.counters["archive_MiB"] = double(QFileInfo(fixture.zip).size()) / (1024.0 * 1024.0);
    resetPeak();
    RssSampler sampler;
    for (auto _ : state) {
        VLInstallationPipeline pipeline;
        pipeline.setWorkingDirectoryBase(fixture.base);
        VLInstallationRequest request;
        request.setArchivePath(fixture.zip);
        request.setTargetBundlePath(fixture.installed);
        request.setPublicKey(fixture.publicKey);
        request.setSignature(fixture.signature);
        bool ok = false;
        pipeline.installWithRequest(
            request, {}, [&](bool success, const QString &, const std::optional<Error> &) { ok = success; });
        if (!ok) {
            state.SkipWithError("install-mode pass failed");
            break;
        }
        state.PauseTiming();
        pipeline.cleanupWorkingDirectoriesKeepingItem({});
        state.ResumeTiming();
    }
    // The signature check maps the archive, whose pages count as resident while they are
    // read; what the pass itself allocates is the anonymous share.
    state.counters["peak_rss_MiB"] = statusMiB("VmHWM:");
    state.counters["peak_anon_MiB"] = sampler.anon();
    state.counters["peak_file_MiB"] = sampler.file();
}

// The digest of the archive by a reference tool: 0 sha512sum, 1 openssl dgst -sha512.
bool referenceDigest(int tool, const QString &file)
{
    if (tool == 0)
        return run(QStringLiteral("/usr/bin/sha512sum"), { file });
    return run(QStringLiteral("/usr/bin/openssl"), { QStringLiteral("dgst"), QStringLiteral("-sha512"), file });
}

bool bareWork(ZipFixture &fixture, int tool, const QString &out)
{
    QDir().mkpath(out);
    return run(QStringLiteral("/usr/bin/unzip"),
               { QStringLiteral("-q"), QStringLiteral("-o"), fixture.zip, QStringLiteral("-d"), out })
        && referenceDigest(tool, fixture.zip);
}

// The pass itself; the caller cleans up the working directories afterwards.
bool installMode(ZipFixture &fixture, VLInstallationPipeline &pipeline)
{
    pipeline.setWorkingDirectoryBase(fixture.base);
    VLInstallationRequest request;
    request.setArchivePath(fixture.zip);
    request.setTargetBundlePath(fixture.installed);
    request.setPublicKey(fixture.publicKey);
    request.setSignature(fixture.signature);
    bool ok = false;
    pipeline.installWithRequest(
        request, {}, [&](bool success, const QString &, const std::optional<Error> &) { ok = success; });
    return ok;
}

// Argument: the digest tool (0 sha512sum, 1 openssl).
void BM_UnzipPlusReferenceDigest(benchmark::State &state)
{
    ZipFixture &fixture = zipFixture();
    const QString out = fixture.dir.filePath(QStringLiteral("bare"));
    for (auto _ : state) {
        const bool ok = bareWork(fixture, int(state.range(0)), out);
        state.PauseTiming();
        QDir(out).removeRecursively();
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError("unzip or the reference digest failed");
            break;
        }
    }
    state.counters["children_peak_rss_MiB"] = peakMiB(RUSAGE_CHILDREN);
}

// Install mode and the two bare-work yardsticks in turn within every iteration, so that
// the machine's drift hits all three alike; the ratios are install mode's time over each
// yardstick's (below 1: install mode is faster), as min, median and max over the
// iterations.
void BM_InstallModeVersusBareWork(benchmark::State &state)
{
    using Clock = std::chrono::steady_clock;
    ZipFixture &fixture = zipFixture();
    const QString out = fixture.dir.filePath(QStringLiteral("bare"));
    std::vector<double> install, sha512sum, openssl, overSha512sum, overOpenssl;
    for (auto _ : state) {
        double seconds[3] = {};
        bool ok = true;
        for (int part = 0; part < 3 && ok; ++part) {
            VLInstallationPipeline pipeline;
            const auto start = Clock::now();
            ok = part == 0 ? installMode(fixture, pipeline) : bareWork(fixture, part - 1, out);
            seconds[part] = std::chrono::duration<double>(Clock::now() - start).count();
            // Clean-up is outside the timed part for all three.
            pipeline.cleanupWorkingDirectoriesKeepingItem({});
            QDir(out).removeRecursively();
        }
        if (!ok) {
            state.SkipWithError("a pass failed");
            break;
        }
        install.push_back(1e3 * seconds[0]);
        sha512sum.push_back(1e3 * seconds[1]);
        openssl.push_back(1e3 * seconds[2]);
        overSha512sum.push_back(seconds[0] / seconds[1]);
        overOpenssl.push_back(seconds[0] / seconds[2]);
    }
    const auto report = [&state](const char *name, std::vector<double> values) {
        if (values.empty())
            return;
        std::sort(values.begin(), values.end());
        const std::string prefix(name);
        state.counters[prefix + "_min"] = values.front();
        state.counters[prefix + "_median"] = values[values.size() / 2];
        state.counters[prefix + "_max"] = values.back();
    };
    report("install_ms", install);
    report("sha512sum_ms", sha512sum);
    report("openssl_ms", openssl);
    report("ratio_sha512sum", overSha512sum);
    report("ratio_openssl", overOpenssl);
}

// The swap of a 2,000-file bundle that lies on disk, as an installed application does:
// every tree is synced before the timed part, so removing one costs what it costs on a
// real disk. Timed: from the exchange to the swap's return, which is when the installer
// starts the new application. Arg 0: the exchange alone; 1: the pipeline's swap, whose
// removal of the old tree goes on in the background (waited for after the timing, shown
// as removal_ms); 2: the exchange followed by the removal in line, for comparison.
void BM_AtomicSwap(benchmark::State &state)
{
    using namespace std::chrono;
    QTemporaryDir dir;
    const QString base = dir.filePath(QStringLiteral("base"));
    QDir().mkpath(base);
    QFile::setPermissions(base, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString installed = dir.filePath(QStringLiteral("Applications/Foo.app"));
    writeBundle(installed, fileCount, 4096);
    double removalSeconds = 0;
    for (auto _ : state) {
        VLInstallationPipeline pipeline;
        pipeline.setWorkingDirectoryBase(base);
        const QString folder
            = *pipeline.createSecureWorkingDirectoryWithPrefix(QStringLiteral("Velmira_Extract"), nullptr);
        const QString prepared = folder + QStringLiteral("/Foo.app");
        writeBundle(prepared, fileCount, 4096);
        ::sync();

        const auto start = steady_clock::now();
        Error error;
        bool swapped = false;
        switch (state.range(0)) {
        case 0:
            swapped = VLFileTree::exchangeItems(prepared, installed, &error);
            break;
        case 1:
            swapped = pipeline.performSwapFromPreparedBundle(prepared, installed, &error);
            break;
        default:
            swapped = VLFileTree::exchangeItems(prepared, installed, &error) && VLFileTree::removeTree(prepared);
            break;
        }
        const auto swappedAt = steady_clock::now();
        state.SetIterationTime(duration<double>(swappedAt - start).count());
        if (!swapped) {
            state.SkipWithError("swap failed");
            break;
        }
        pipeline.removeOldTrees();
        if (state.range(0) == 0)
            VLFileTree::removeTree(prepared);
        removalSeconds += duration<double>(steady_clock::now() - swappedAt).count();
    }
    state.counters["removal_ms"] = benchmark::Counter(removalSeconds * 1000, benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_InstallModeZip)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_UnzipPlusReferenceDigest)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(0)->Arg(1);
BENCHMARK(BM_InstallModeVersusBareWork)->Unit(benchmark::kMillisecond)->Iterations(7)->UseRealTime();
// One iteration each, so that runs of the whole program interleave the three forms.
BENCHMARK(BM_AtomicSwap)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Arg(0)->Arg(1)->Arg(2);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (sodium_init() < 0)
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
