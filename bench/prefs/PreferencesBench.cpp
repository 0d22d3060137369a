// Reading and saving a preferences domain that holds 2,000 key equivalents.
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/prefs/PreferencesService.h"
#include "platform/prefs/UserDefaults.h"
#include "platform/runtime/SharedService.h"
#include "store/KLXAplication.h"
#include "store/KLXKeyloom.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// Every title built from an index below this contains that index, so the titles are all distinct
// and no insertion replaces an earlier one.
constexpr int Entries = 2000;
const QString Domain = QStringLiteral("com.example.Bench");

class SilentCenter : public DistributedNotificationCenter
{
public:
    // Reports success and sends nothing, so the cost of delivering a notification stays out of the
    // timings.
    bool postNotificationName(const QString &, const PropertyList::Dictionary &) override { return true; }
};

// Builds what the D-Bus centre sends (the user info as an XML property list) and sends
// nothing: the save as the running program does it, without a bus.
class SerializingCenter : public DistributedNotificationCenter
{
public:
    bool postNotificationName(const QString &, const PropertyList::Dictionary &userInfo) override
    {
        const QByteArray xml = PropertyList(userInfo).serialize(PropertyList::Format::Xml);
        benchmark::DoNotOptimize(xml.constData());
        return !xml.isEmpty();
    }
};

PropertyList::Dictionary equivalents()
{
    PropertyList::Dictionary dictionary;
    for (int i = 0; i < Entries; ++i) {
        // Every third title is a menu path with escape characters as separators, the others are
        // plain titles. Entry 12 becomes "Menu 1" and "Item 12" with the key "@~m", since 12 / 10
        // is 1 and 'a' + 12 is 'm'. Letters repeat after 26 entries.
        const QString title = i % 3 == 0 ? QStringLiteral("\x1bMenu %1\x1bItem %2").arg(i / 10).arg(i)
                                         : QStringLiteral("Menu item number %1").arg(i);
        dictionary.insert(title, PropertyList(QStringLiteral("@~%1").arg(QChar(u'a' + i % 26))));
    }
    return dictionary;
}

// A HOME holding the domain, with the notification centre silenced (or building the
// notice's content only).
struct Home
{
    QTemporaryDir dir;
    ScopedOverride<DistributedNotificationCenter> silent;
    explicit Home(bool buildNotices = false)
        : silent(buildNotices ? std::shared_ptr<DistributedNotificationCenter>(std::make_shared<SerializingCenter>())
                              : std::make_shared<SilentCenter>())
    {
        qputenv("HOME", dir.path().toLocal8Bit());
        QDir(dir.path()).mkpath(QStringLiteral("Library/Preferences"));
        PropertyList::Dictionary domain { { QStringLiteral("NSUserKeyEquivalents"), PropertyList(equivalents()) } };
        QFile file(dir.filePath(QStringLiteral("Library/Preferences/%1.plist").arg(Domain)));
        file.open(QIODevice::WriteOnly);
        file.write(PropertyList(domain).serialize(PropertyList::Format::Binary));
    }
};

void BM_ServiceReadDomainUncached(benchmark::State &state)
{
    Home home;
    PreferencesService service;
    for (auto _ : state) {
        // Clearing inside the loop makes every pass load the domain again; the cost of clearing is
        // part of the figure.
        service.clearCache();
        benchmark::DoNotOptimize(service.copyValue(QStringLiteral("NSUserKeyEquivalents"), Domain));
    }
}
BENCHMARK(BM_ServiceReadDomainUncached)->Unit(benchmark::kMillisecond);

void BM_ServiceReadDomainCached(benchmark::State &state)
{
    Home home;
    PreferencesService service;
    // Differs from the uncached benchmark only in leaving the cache alone, so the gap between the
    // two figures is what the cache saves.
    for (auto _ : state)
        benchmark::DoNotOptimize(service.copyValue(QStringLiteral("NSUserKeyEquivalents"), Domain));
}
BENCHMARK(BM_ServiceReadDomainCached)->Unit(benchmark::kMillisecond);

// The editor's load: read the domain and turn it into sorted rows.
void BM_StoreReadKeylooms(benchmark::State &state)
{
    Home home;
    KLXAplication application(Domain, QStringLiteral("Bench"));
    for (auto _ : state) {
        PreferencesService::shared().clearCache();
        benchmark::DoNotOptimize(KLXKeyloom::keyloomsWithApplication(&application));
    }
}
BENCHMARK(BM_StoreReadKeylooms)->Unit(benchmark::kMillisecond);

// The editor's save after one edit: compare, write the domain atomically, update the list,
// count the operation. The counters are the program's own defaults, written coalesced on
// the next turn; that write is part of each iteration.
void saveOneEdit(benchmark::State &state, bool syncCounters, bool buildNotice = false)
{
    Home home(buildNotice);
    KLXAplication application(Domain, QStringLiteral("Bench"));
    auto rows = KLXKeyloom::keyloomsWithApplication(&application);
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        rows[0]->setKeyEquivalent(flip ? QStringLiteral("@$x") : QStringLiteral("@$y"));
        if (!KLXKeyloom::saveKeylooms(rows, &application))
            state.SkipWithError("save failed");
        if (syncCounters)
            UserDefaults::standardUserDefaults().synchronize();
        QCoreApplication::processEvents();
    }
}

void BM_StoreSaveKeylooms(benchmark::State &state)
{
    saveOneEdit(state, false);
}
BENCHMARK(BM_StoreSaveKeylooms)->Unit(benchmark::kMillisecond);
// A fixed count, for counting system calls per save (save.py runs it under strace).
BENCHMARK(BM_StoreSaveKeylooms)->Name("BM_StoreSaveKeylooms/counted")->Iterations(50)->Unit(benchmark::kMillisecond);

// The reference: the counters written and synced with every save, as the store did before
// its counters were coalesced (four syncs a save).
void BM_StoreSaveKeyloomsSyncingCounters(benchmark::State &state)
{
    saveOneEdit(state, true);
}
BENCHMARK(BM_StoreSaveKeyloomsSyncingCounters)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreSaveKeyloomsSyncingCounters)
    ->Name("BM_StoreSaveKeyloomsSyncingCounters/counted")
    ->Iterations(50)
    ->Unit(benchmark::kMillisecond);

// The save with the change notice's content built as the D-Bus centre builds it.
void BM_StoreSaveKeyloomsWithNotice(benchmark::State &state)
{
    saveOneEdit(state, false, true);
}
BENCHMARK(BM_StoreSaveKeyloomsWithNotice)->Unit(benchmark::kMillisecond);

void BM_ServiceSetValue(benchmark::State &state)
{
    Home home;
    PreferencesService service;
    PropertyList value(equivalents());
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        // Entry 1 already has this title, as 1 % 3 is not 0, so its value is replaced and the
        // dictionary keeps its 2,000 entries.
        value.insert(
            QStringLiteral("Menu item number 1"), PropertyList(flip ? QStringLiteral("@1") : QStringLiteral("@2")));
        if (!service.setValue(QStringLiteral("NSUserKeyEquivalents"), value, Domain))
            state.SkipWithError("write failed");
    }
}
BENCHMARK(BM_ServiceSetValue)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Takes the benchmark library's own flags out of argc and argv.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
