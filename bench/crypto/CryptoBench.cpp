// Throughput of our SHA-512 (each engine the processor has), Ed25519 verification and file
// verification, each beside a reference (OpenSSL's EVP interface, libsodium, sha512sum and
// `openssl dgst -sha512`), plus the resident-set growth of verifying a 1 GiB file. The
// whole-process comparison of file verification is verify_file.sh.
#include "platform/crypto/Ed25519.h"
#include "platform/crypto/Sha512.h"
#include "tools/installer/VLSignatureVerifier.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sodium.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A std::size_t, so sizes such as 1024 * MiB are computed in that type.
constexpr std::size_t MiB = 1024 * 1024;

// The 256 MiB shared by the hashing benchmarks and repeated to fill the signed files. It is
// generated on first use, so callers fetch it before their timing loop. The generator has a fixed
// seed, which gives the same bytes on each run.
const std::vector<std::uint8_t> &buffer256()
{
    static const std::vector<std::uint8_t> data = [] {
        std::vector<std::uint8_t> d(256 * MiB);
        // Must not be zero: the shifts and XORs below turn zero into zero, and the whole buffer
        // would then be zeros.
        std::uint64_t x = 0x9e3779b97f4a7c15ULL;
        for (auto &b : d) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            // Keeps the low 8 of the 64 bits; the next round goes on from the full value.
            b = static_cast<std::uint8_t>(x);
        }
        return d;
    }();
    return data;
}

void BM_Sha512_Ours(benchmark::State &state)
{
    const auto &data = buffer256();
    // DoNotOptimize keeps the compiler from dropping a digest that nobody reads.
    for (auto _ : state)
        benchmark::DoNotOptimize(Sha512::digest(data.data(), data.size()));
    // Lets the library report bytes per second: 4 iterations count as 1 GiB.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(data.size()));
}

void BM_Sha512_OpenSSL(benchmark::State &state)
{
    const auto &data = buffer256();
    std::uint8_t out[64];
    for (auto _ : state) {
        SHA512(data.data(), data.size(), out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(data.size()));
}

// A random 64-byte message signed by libsodium under a new key pair, the common input for both
// verifiers. The array sizes are those libsodium writes for Ed25519: a 32-byte public key, a
// 64-byte secret key and a 64-byte signature.
struct SignedMessage
{
    std::uint8_t publicKey[32];
    std::uint8_t secretKey[64];
    std::uint8_t message[64];
    std::uint8_t signature[64];
    SignedMessage()
    {
        // Answers 1 when the library is already initialized, which happens from the second object
        // on, so only a negative value is a failure.
        if (sodium_init() < 0)
            std::abort();
        crypto_sign_keypair(publicKey, secretKey);
        randombytes_buf(message, sizeof message);
        crypto_sign_detached(signature, nullptr, message, sizeof message, secretKey);
    }
};

void BM_Ed25519Verify_Ours(benchmark::State &state)
{
    // Static because the library may call this function several times while it looks for an
    // iteration count; the keys are made once, before the loop.
    static const SignedMessage m;
    for (auto _ : state)
        benchmark::DoNotOptimize(verifyEd25519(m.signature, m.message, sizeof m.message, m.publicKey));
    state.SetItemsProcessed(std::int64_t(state.iterations()));
}

void BM_Ed25519Verify_Libsodium(benchmark::State &state)
{
    static const SignedMessage m;
    for (auto _ : state)
        benchmark::DoNotOptimize(crypto_sign_verify_detached(m.signature, m.message, sizeof m.message, m.publicKey));
    // Reported as verifications per second.
    state.SetItemsProcessed(std::int64_t(state.iterations()));
}

// A file of random bytes in the temporary folder with its signature; left in the page
// cache by writing it, removed at exit.
struct SignedFile
{
    std::string path;
    QString signature, publicKey;
    // The size should be a multiple of 256 MiB, as both loops below add whole chunks: 1024 MiB
    // takes 4 of them, while 300 MiB would give a file of 512 MiB.
    explicit SignedFile(std::size_t size)
    {
        const char *tmp = std::getenv("TMPDIR");
        // The process identifier and the size in MiB keep files apart, for instance "_256.bin" and
        // "_1024.bin" of one process, or those of two processes running at once.
        path = std::string(tmp ? tmp : "/tmp") + "/kl_bench_crypto_" + std::to_string(::getpid()) + "_"
            + std::to_string(size / MiB) + ".bin";
        const auto &chunk = buffer256();
        std::ofstream out(path, std::ios::binary);
        for (std::size_t written = 0; written < size; written += chunk.size())
            out.write(reinterpret_cast<const char *>(chunk.data()), std::streamsize(chunk.size()));
        // Hands the last buffered bytes to the kernel, so that whoever opens the path next sees
        // the complete file.
        out.close();

        SignedMessage keys;
        std::uint8_t sig[64];
        // Pure Ed25519 over the whole file: sign from an in-memory copy built in pieces.
        std::vector<std::uint8_t> whole;
        // Reserved in full so that growing never holds two copies of up to 1 GiB. The chunks
        // follow in the same order as in the file, or the signature would not match it. The copy
        // is freed when the constructor ends, before any measurement.
        whole.reserve(size);
        for (std::size_t written = 0; written < size; written += chunk.size())
            whole.insert(whole.end(), chunk.begin(), chunk.end());
        crypto_sign_detached(sig, nullptr, whole.data(), whole.size(), keys.secretKey);
        // The verifier takes text: the 64 bytes of the signature become 88 Base64 characters, the
        // 32 bytes of the key 44.
        signature = QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(sig), 64).toBase64());
        publicKey = QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(keys.publicKey), 32).toBase64());
    }
    // Objects are handed on by reference, since the destructor of a copy would remove the file
    // under the remaining ones.
    ~SignedFile() { ::unlink(path.c_str()); }
};

// One file for all 256 MiB file benchmarks. The first caller pays for writing and signing it, so
// the call has to stay outside the timing loop.
const SignedFile &file256()
{
    static const SignedFile f(256 * MiB);
    return f;
}

void BM_VerifyFile_Ours(benchmark::State &state)
{
    // Fetched before the loop, as is the path's conversion, so that the loop holds only the
    // verification.
    const auto &f = file256();
    const QString path = QString::fromStdString(f.path);
    for (auto _ : state) {
        if (!VLSignatureVerifier::verifyFileAtPath(path, f.signature, f.publicKey))
            state.SkipWithError("verification failed");
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(256 * MiB));
}

void BM_VerifyFile_Sha512sum(benchmark::State &state)
{
    const auto &f = file256();
    // The quotes keep a temporary folder with spaces in its name one argument. std::system waits
    // for the end of the command, so the time includes starting a shell and the tool. The tool
    // only hashes; it checks no signature.
    const std::string command = "sha512sum '" + f.path + "' >/dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("sha512sum failed");
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(256 * MiB));
}

// The command-line yardstick that uses OpenSSL's SHA-512: faster than sha512sum.
void BM_VerifyFile_OpensslDgst(benchmark::State &state)
{
    const auto &f = file256();
    const std::string command = "openssl dgst -sha512 '" + f.path + "' >/dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("openssl dgst failed");
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(256 * MiB));
}

// Reads one field of this process's status, for example 5120 from a line "RssAnon:     5120 kB":
// strtol skips the blanks and stops before the unit. The colon in the prefix prevents a match with
// a longer field name. Answers -1 if the field is absent.
long statusKiB(const char *field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.compare(0, prefix.size(), prefix) == 0)
            return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    return -1;
}

// Samples the resident set while a 1 GiB file is verified: anonymous memory (copies)
// must not grow; file pages are the mapping's, as many as the kernel keeps.
void BM_VerifyFile_1GiB_ResidentSet(benchmark::State &state)
{
    // Constructing the file also builds the 256 MiB buffer, so both are done before the first
    // reading below and are not counted as growth.
    static const SignedFile f(1024 * MiB);
    const QString path = QString::fromStdString(f.path);
    for (auto _ : state) {
        const long anonBefore = statusKiB("RssAnon"), fileBefore = statusKiB("RssFile");
        // Atomic because this thread sets it while the sampler reads it.
        std::atomic<bool> done { false };
        // Starting from the first readings keeps the growth from being negative. The sampler alone
        // writes the peaks while it runs; this thread reads them only after join(), so they need
        // no lock.
        long anonPeak = anonBefore, filePeak = fileBefore;
        std::thread sampler([&] {
            while (!done) {
                anonPeak = std::max(anonPeak, statusKiB("RssAnon"));
                filePeak = std::max(filePeak, statusKiB("RssFile"));
                // A peak that comes and goes between two samples, about 5 ms apart, can be missed.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        const bool ok = VLSignatureVerifier::verifyFileAtPath(path, f.signature, f.publicKey);
        // Has to precede join(), which would otherwise wait for ever.
        done = true;
        sampler.join();
        if (!ok)
            state.SkipWithError("verification failed");
        // From KiB to MiB: a growth of 2048 KiB is shown as 2. A later iteration would overwrite
        // the counters, and the benchmark is registered with one.
        state.counters["anon_growth_MiB"] = double(anonPeak - anonBefore) / 1024.0;
        state.counters["file_growth_MiB"] = double(filePeak - fileBefore) / 1024.0;
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(1024 * MiB));
}

// The machine's speed drifts between runs, so each of these alternates ours and the
// reference inside every iteration and reports ours relative to the reference
// (throughput ratio: above 1 means ours is faster).
template <typename Ours, typename Reference> void alternate(benchmark::State &state, Ours ours, Reference reference)
{
    using Clock = std::chrono::steady_clock;
    // Sums over all iterations, for the mean times and the overall ratio.
    double oursSeconds = 0, referenceSeconds = 0;
    // The two halves of one iteration run moments apart, so the ratio within an
    // iteration is steadier than the totals when other work shares the machine.
    std::vector<double> ratios;
    // The library's own time for an iteration covers both halves; the times of each side come from
    // the three clock readings. The middle one ends one half and begins the other, leaving no gap.
    for (auto _ : state) {
        const auto t0 = Clock::now();
        ours();
        const auto t1 = Clock::now();
        reference();
        const auto t2 = Clock::now();
        const double oursPart = std::chrono::duration<double>(t1 - t0).count();
        const double referencePart = std::chrono::duration<double>(t2 - t1).count();
        oursSeconds += oursPart;
        referenceSeconds += referencePart;
        // Reference over ours: 100 ms for ours and 120 ms for the reference give 1.2.
        ratios.push_back(referencePart / oursPart);
    }
    // Ascending, so the front is the pair in which ours did worst. Inverting turns the order
    // round, which is why the smallest time ratio comes from the back: ratios of 1.25 and 2 become
    // time ratios of 0.8 and 0.5.
    std::sort(ratios.begin(), ratios.end());
    state.counters["ours_ms"] = 1e3 * oursSeconds / double(state.iterations());
    state.counters["reference_ms"] = 1e3 * referenceSeconds / double(state.iterations());
    // Weighs long iterations more than short ones, unlike the median of the pairs.
    state.counters["throughput_ratio"] = referenceSeconds / oursSeconds;
    // With 9 pairs index 4 is the true middle; with 8 it is the upper of the two middle values.
    state.counters["median_ratio"] = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
    state.counters["min_ratio"] = ratios.empty() ? 0.0 : ratios.front();
    state.counters["max_ratio"] = ratios.empty() ? 0.0 : ratios.back();
    // The same pairs as time ratios (ours over the reference: below 1 means ours is faster),
    // the form the targets are stated in.
    state.counters["time_ratio_min"] = ratios.empty() ? 0.0 : 1.0 / ratios.back();
    state.counters["time_ratio_median"] = ratios.empty() ? 0.0 : 1.0 / ratios[ratios.size() / 2];
    state.counters["time_ratio_max"] = ratios.empty() ? 0.0 : 1.0 / ratios.front();
}

// Creates and frees its context on each call, so that cost is part of the timed half. The caller
// must provide 64 bytes for the digest; the array size in the parameter is not enforced.
void evpSha512(const std::vector<std::uint8_t> &data, std::uint8_t out[64])
{
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    unsigned length = 0;
    EVP_DigestInit_ex(context, EVP_sha512(), nullptr);
    EVP_DigestUpdate(context, data.data(), data.size());
    EVP_DigestFinal_ex(context, out, &length);
    EVP_MD_CTX_free(context);
}

// Argument: the engine (0 portable, 1 AVX2, 2 AVX-512), against OpenSSL's EVP digest.
void BM_Sha512_256MiB_EngineVersusOpenSslEvp(benchmark::State &state)
{
    const auto engine = static_cast<Sha512::Engine>(state.range(0));
    // Asked before a hash with this engine is constructed. On a processor without it this argument
    // is reported as skipped, without counters, and the other engines still run.
    if (!Sha512::engineIsAvailable(engine)) {
        state.SkipWithError("the processor lacks this engine's instructions");
        return;
    }
    const auto &data = buffer256();
    std::uint8_t out[64];
    alternate(
        state,
        [&] {
            // A new object for each pass, its construction timed as the context's is on the other
            // side.
            Sha512 hash(engine);
            hash.update(data.data(), data.size());
            benchmark::DoNotOptimize(hash.finish());
        },
        [&] {
            evpSha512(data, out);
            benchmark::DoNotOptimize(out);
        });
}

void BM_Sha512_256MiB_OursVersusOpenSSL(benchmark::State &state)
{
    // Both sides hash the same buffer in a single call, and no engine is named for ours.
    const auto &data = buffer256();
    std::uint8_t out[64];
    alternate(
        state, [&] { benchmark::DoNotOptimize(Sha512::digest(data.data(), data.size())); },
        [&] {
            SHA512(data.data(), data.size(), out);
            benchmark::DoNotOptimize(out);
        });
}

void BM_Ed25519Verify_OursVersusLibsodium(benchmark::State &state)
{
    static const SignedMessage m;
    alternate(
        state,
        [&] {
            // One verification is short beside clock readings and interruptions, so each half does
            // 100. The millisecond counters are therefore per 100: 5 ms means 50 microseconds for
            // one.
            for (int i = 0; i < 100; ++i)
                benchmark::DoNotOptimize(verifyEd25519(m.signature, m.message, sizeof m.message, m.publicKey));
        },
        [&] {
            for (int i = 0; i < 100; ++i)
                benchmark::DoNotOptimize(
                    crypto_sign_verify_detached(m.signature, m.message, sizeof m.message, m.publicKey));
        });
}

void BM_VerifyFile_256MiB_OursVersusSha512sum(benchmark::State &state)
{
    const auto &f = file256();
    const QString path = QString::fromStdString(f.path);
    const std::string command = "sha512sum '" + f.path + "' >/dev/null";
    // Gathers the results of both sides over all iterations. In the lambdas the work stands before
    // "&& ok" so that it is done even after a failure; the other way round it would be skipped,
    // and the ratios would be taken from empty halves.
    bool ok = true;
    alternate(
        state, [&] { ok = VLSignatureVerifier::verifyFileAtPath(path, f.signature, f.publicKey) && ok; },
        [&] { ok = std::system(command.c_str()) == 0 && ok; });
    if (!ok)
        state.SkipWithError("verification failed");
}

void BM_VerifyFile_256MiB_OursVersusOpensslDgst(benchmark::State &state)
{
    const auto &f = file256();
    const QString path = QString::fromStdString(f.path);
    // Hashes the same file as our side, each pass in a new process.
    const std::string command = "openssl dgst -sha512 '" + f.path + "' >/dev/null";
    bool ok = true;
    alternate(
        state, [&] { ok = VLSignatureVerifier::verifyFileAtPath(path, f.signature, f.publicKey) && ok; },
        [&] { ok = std::system(command.c_str()) == 0 && ok; });
    if (!ok)
        state.SkipWithError("verification failed");
}

} // namespace

// Registered first, so in the default order it runs before the benchmarks that need file256().
BENCHMARK(BM_VerifyFile_1GiB_ResidentSet)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
// At least 2 seconds of measuring, since one pass over 256 MiB is long and a shorter run would
// average only a few.
BENCHMARK(BM_Sha512_Ours)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Sha512_OpenSSL)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Ed25519Verify_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ed25519Verify_Libsodium)->Unit(benchmark::kMicrosecond);
// Wall time for the file benchmarks: the work of a command happens in a child process and does not
// show in this process's CPU time.
BENCHMARK(BM_VerifyFile_Ours)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_VerifyFile_Sha512sum)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_VerifyFile_OpensslDgst)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_Sha512_256MiB_OursVersusOpenSSL)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();
// One run per engine, each with 9 pairs.
BENCHMARK(BM_Sha512_256MiB_EngineVersusOpenSslEvp)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(9)
    ->UseRealTime()
    ->ArgName("engine")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2);
// 100 iterations of 100 verifications each make 10,000 per side.
BENCHMARK(BM_Ed25519Verify_OursVersusLibsodium)->Unit(benchmark::kMillisecond)->Iterations(100)->UseRealTime();
BENCHMARK(BM_VerifyFile_256MiB_OursVersusSha512sum)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();
BENCHMARK(BM_VerifyFile_256MiB_OursVersusOpensslDgst)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Returning from main() lets the static SignedFile objects be destroyed, which removes their
    // files from the temporary folder.
    return 0;
}
