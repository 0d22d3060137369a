// Reading and writing property lists, with libplist's own reader on the same bytes as
// the yardstick: PropertyList::parse wraps plist_from_bin, so the difference is the cost
// of the checks and the conversion.
#include "platform/plist/PropertyList.h"
#include "platform/plist/PropertyListBinaryWriter.h"
#include "platform/plist/PropertyListConversion.h"

#include <benchmark/benchmark.h>

#include <plist/plist.h>

#include <QCoreApplication>
#include <QFile>
#include <QTimeZone>

#include <cstring>

namespace {

// About 1 MiB in binary form, a record document: many keys with menu paths and
// shortcut strings, numbers, dates, data and small nested dictionaries.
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

// A preferences domain of the real shape, about 1 MiB in binary form: 26,000 shortcuts
// under "NSUserKeyEquivalents" (menu titles and paths, a few of them localized, with a
// few hundred distinct key equivalents) beside a handful of ordinary settings.
PropertyList flatDomain()
{
    const QString esc(QChar(0x1B));
    static const char *const menus[] = { "File", "Edit", "View", "Format", "Window", "Help", "Insert", "Tools" };
    static const char16_t modifiers[][5] = { u"@", u"@~", u"@$", u"^@", u"@~$", u"^~", u"@^$", u"~" };
    PropertyList::Dictionary shortcuts;
    for (int i = 0; i < 26000; ++i) {
        QString title;
        if (i % 3 == 0)
            title = QStringLiteral("Menu command number %1").arg(i);
        else if (i % 11 == 0)
            title = esc + QString::fromLatin1(menus[i % 8]) + esc + QStringLiteral("Préférences du document %1").arg(i);
        else
            title = esc + QString::fromLatin1(menus[i % 8]) + esc + QStringLiteral("Item number %1 in menu").arg(i);
        const QString key = QString::fromUtf16(modifiers[i % 8]) + QChar(u'a' + (i / 8) % 26);
        shortcuts.insert(title, PropertyList(key));
    }
    PropertyList::Dictionary domain;
    domain.insert(QStringLiteral("NSUserKeyEquivalents"), PropertyList(shortcuts));
    domain.insert(QStringLiteral("NSNavLastRootDirectory"), PropertyList(QStringLiteral("~/Documents")));
    domain.insert(QStringLiteral("NSWindow Frame Main"), PropertyList(QStringLiteral("120 200 900 700 0 0 1920 1080")));
    domain.insert(QStringLiteral("ShowToolbar"), PropertyList::boolean(true));
    domain.insert(QStringLiteral("LaunchCount"), PropertyList::integer(412));
    return PropertyList(domain);
}

// The flat domain with one keyed-archive reference (UID) in it, which only libplist
// reads: the whole document goes through libplist's tree and its conversion.
QByteArray flatDomainWithUid()
{
    QByteArray bytes = flatDomain().serialize(PropertyList::Format::Binary);
    // "LaunchCount" is written as the integer 412 (0x11 0x01 0x9C); make it UID 412.
    const QByteArray integer("\x11\x01\x9c", 3);
    const qsizetype at = bytes.indexOf(integer);
    if (at >= 0)
        bytes.replace(at, integer.size(), QByteArray("\x81\x01\x9c", 3));
    return bytes;
}

const QByteArray &sampleBinary()
{
    static const QByteArray bytes = sample().serialize(PropertyList::Format::Binary);
    return bytes;
}

const QByteArray &flatDomainBinary()
{
    static const QByteArray bytes = flatDomain().serialize(PropertyList::Format::Binary);
    return bytes;
}

void parse(benchmark::State &state, const QByteArray &bytes)
{
    for (auto _ : state) {
        PropertyList value = PropertyList::parse(bytes);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
    state.counters["file_bytes"] = double(bytes.size());
}

// libplist's reader alone: the tree built and released, as any user of it must.
void libplistFromBin(benchmark::State &state, const QByteArray &bytes)
{
    for (auto _ : state) {
        plist_t root = nullptr;
        plist_from_bin(bytes.constData(), uint32_t(bytes.size()), &root);
        benchmark::DoNotOptimize(root);
        plist_free(root);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}

void BinaryParse1MiB(benchmark::State &state)
{
    parse(state, sampleBinary());
}
BENCHMARK(BinaryParse1MiB)->Unit(benchmark::kMillisecond);

void LibplistFromBin1MiB(benchmark::State &state)
{
    libplistFromBin(state, sampleBinary());
}
BENCHMARK(LibplistFromBin1MiB)->Unit(benchmark::kMillisecond);

void BinaryParseFlatDomain(benchmark::State &state)
{
    parse(state, flatDomainBinary());
}
BENCHMARK(BinaryParseFlatDomain)->Unit(benchmark::kMillisecond);

void LibplistFromBinFlatDomain(benchmark::State &state)
{
    libplistFromBin(state, flatDomainBinary());
}
BENCHMARK(LibplistFromBinFlatDomain)->Unit(benchmark::kMillisecond);

void BinaryParseFlatDomainThroughLibplist(benchmark::State &state)
{
    static const QByteArray bytes = flatDomainWithUid();
    if (!PropertyList::parse(bytes).value(QStringLiteral("LaunchCount")).isDictionary()) {
        state.SkipWithError("the UID was not placed");
        return;
    }
    parse(state, bytes);
}
BENCHMARK(BinaryParseFlatDomainThroughLibplist)->Unit(benchmark::kMillisecond);

void BinarySerialize1MiB(benchmark::State &state)
{
    const PropertyList value = PropertyList::parse(sampleBinary());
    for (auto _ : state) {
        QByteArray bytes = value.serialize(PropertyList::Format::Binary);
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BinarySerialize1MiB)->Unit(benchmark::kMillisecond);

// The XML form, ours against the libplist path it replaced; for the figures run
// --benchmark_filter=^Xml --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true.
// The change notice's user info after a save: the 2,000 key equivalents of a domain, as
// the store's save benchmark holds them.
PropertyList equivalents()
{
    PropertyList::Dictionary dictionary;
    for (int i = 0; i < 2000; ++i) {
        const QString title = i % 3 == 0 ? QStringLiteral("\x1bMenu %1\x1bItem %2").arg(i / 10).arg(i)
                                         : QStringLiteral("Menu item number %1").arg(i);
        dictionary.insert(title, PropertyList(QStringLiteral("@~%1").arg(QChar(u'a' + i % 26))));
    }
    return PropertyList(
        PropertyList::Dictionary { { QStringLiteral("NSUserKeyEquivalents"), PropertyList(dictionary) } });
}

void xmlSerialize(benchmark::State &state, const PropertyList &value)
{
    qsizetype size = 0;
    for (auto _ : state) {
        QByteArray bytes = value.serialize(PropertyList::Format::Xml);
        size = bytes.size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["xml_bytes"] = double(size);
}

// The detour the XML form took before: our binary form, read into libplist's tree,
// written by libplist and repaired.
void xmlThroughLibplist(benchmark::State &state, const PropertyList &value)
{
    qsizetype size = 0;
    for (auto _ : state) {
        QByteArray bytes = PropertyListConversion::xmlFromBinary(PropertyListBinaryWriter::write(value, true));
        size = bytes.size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["xml_bytes"] = double(size);
}

void XmlSerializeEquivalents(benchmark::State &state)
{
    xmlSerialize(state, equivalents());
}
BENCHMARK(XmlSerializeEquivalents)->Unit(benchmark::kMicrosecond);

void XmlThroughLibplistEquivalents(benchmark::State &state)
{
    xmlThroughLibplist(state, equivalents());
}
BENCHMARK(XmlThroughLibplistEquivalents)->Unit(benchmark::kMicrosecond);

void XmlSerialize1MiB(benchmark::State &state)
{
    xmlSerialize(state, PropertyList::parse(sampleBinary()));
}
BENCHMARK(XmlSerialize1MiB)->Unit(benchmark::kMillisecond);

void XmlThroughLibplist1MiB(benchmark::State &state)
{
    xmlThroughLibplist(state, PropertyList::parse(sampleBinary()));
}
BENCHMARK(XmlThroughLibplist1MiB)->Unit(benchmark::kMillisecond);

} // namespace

// `--write-sample=PATH` and `--write-domain=PATH` write the parsed files and exit, so
// other readers can be timed on the very same bytes.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    for (int i = 1; i < argc; ++i) {
        const bool sampleFile = std::strncmp(argv[i], "--write-sample=", 15) == 0;
        const bool domainFile = std::strncmp(argv[i], "--write-domain=", 15) == 0;
        if (sampleFile || domainFile) {
            const QByteArray &bytes = sampleFile ? sampleBinary() : flatDomainBinary();
            QFile file(QString::fromLocal8Bit(argv[i] + 15));
            return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() ? 0 : 1;
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
