#include "platform/plist/PropertyList.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QTimeZone>

#include <cstring>

namespace {

// About 1 MiB in binary form, shaped like a large preferences domain: many keys with
// menu paths and shortcut strings, numbers, dates, data and small nested dictionaries.
PropertyList sample()
{
    const QString esc(QChar(0x1B));
    PropertyList::Dictionary root;
    for (int i = 0; i < 5400; ++i) {
        PropertyList::Dictionary entry;
        entry.insert(QStringLiteral("title"),
            PropertyList(
                esc + QStringLiteral("Menu %1").arg(i % 50) + esc + QStringLiteral("Item number %1 é").arg(i)));
        entry.insert(QStringLiteral("shortcut"), PropertyList(QStringLiteral("@~$%1").arg(QChar(u'a' + i % 26))));
        entry.insert(QStringLiteral("count"), PropertyList::integer(i * 7919 - 300000));
        entry.insert(QStringLiteral("weight"), PropertyList::real(i / 7.0));
        entry.insert(QStringLiteral("enabled"), PropertyList::boolean(i % 3 == 0));
        entry.insert(QStringLiteral("modified"),
            PropertyList::date(QDateTime::fromMSecsSinceEpoch(1600000000000LL + i * 1000LL, QTimeZone::utc())));
        entry.insert(QStringLiteral("tags"),
            PropertyList::array({ PropertyList(QStringLiteral("tag%1").arg(i % 17)), PropertyList::integer(i) }));
        if (i % 10 == 0)
            entry.insert(QStringLiteral("blob"), PropertyList::data(QByteArray(64, char(i))));
        root.insert(QStringLiteral("com.example.app%1").arg(i, 5, 10, QLatin1Char('0')), PropertyList(entry));
    }
    return PropertyList(root);
}

const QByteArray &sampleBinary()
{
    static const QByteArray bytes = sample().serialize(PropertyList::Format::Binary);
    return bytes;
}

void BinaryParse1MiB(benchmark::State &state)
{
    const QByteArray &bytes = sampleBinary();
    for (auto _ : state) {
        PropertyList value = PropertyList::parse(bytes);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
    state.counters["file_bytes"] = double(bytes.size());
}
BENCHMARK(BinaryParse1MiB)->Unit(benchmark::kMillisecond);

void BinarySerialize1MiB(benchmark::State &state)
{
    const PropertyList value = PropertyList::parse(sampleBinary());
    for (auto _ : state) {
        QByteArray bytes = value.serialize(PropertyList::Format::Binary);
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BinarySerialize1MiB)->Unit(benchmark::kMillisecond);

} // namespace

// `--write-sample=PATH` writes the parsed file and exits, so other readers can be timed
// on the very same bytes.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--write-sample=", 15) == 0) {
            QFile file(QString::fromLocal8Bit(argv[i] + 15));
            if (!file.open(QIODevice::WriteOnly) || file.write(sampleBinary()) != sampleBinary().size())
                return 1;
            return 0;
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
