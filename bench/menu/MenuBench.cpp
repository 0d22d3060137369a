// Flattening and indexing menu trees of 2k, 20k and 200k items (titles shared between
// menus, as real menus repeat "Open" and "Close", or all different), and look-ups in the
// 20k tree.
#include "BenchMenuTree.h"
#include "store/KLXKeyloom.h"
#include "store/KLXMenuIndex.h"
#include "store/KLXMenuReader.h"

#include <QRandomGenerator>

#include <benchmark/benchmark.h>

#include <map>
#include <utility>

namespace {
constexpr int LookUps = 10000;

// items / 1,000 top-level menus. Shared titles repeat across menus (a random word and the
// item's place in its menu); unique ones carry the menu's number too.
KLXMenuItem::Items makeTree(int items, bool uniqueTitles)
{
    const auto menuPart = [uniqueTitles](int m) {
        return uniqueTitles ? QStringLiteral(" %1.").arg(m) : QStringLiteral(" ");
    };
    return benchMenuTree(
        items / 1000, [&](int m, int i) { return menuPart(m) + QString::number(i); },
        [&](int m, int i, int c) { return menuPart(m) + QStringLiteral("%1.%2").arg(i).arg(c); });
}

const KLXMenuItem::Items &tree(int items = 20000, bool uniqueTitles = false)
{
    static std::map<std::pair<int, bool>, KLXMenuItem::Items> made;
    auto &known = made[{ items, uniqueTitles }];
    if (known.isEmpty())
        known = makeTree(items, uniqueTitles);
    return known;
}

// Arguments: items, unique titles (0 or 1).
void FlattenAndIndex(benchmark::State &state)
{
    const KLXMenuItem::Items &top = tree(int(state.range(0)), state.range(1) != 0);
    qsizetype items = 0;
    for (auto _ : state) {
        auto cache = KLXMenuReader::menuCacheForTopLevelMenuItems(top);
        KLXMenuIndex index(cache->topLevelMenuItems);
        items = cache->allMenuItems.size();
        benchmark::DoNotOptimize(index);
        // Freeing the results is not part of the target (a tree's cache lives until the
        // application's menus are read again): keep it out of the timed region.
        state.PauseTiming();
        cache.reset();
        index = KLXMenuIndex();
        state.ResumeTiming();
    }
    state.counters["items"] = double(items);
    state.counters["per_item"]
        = benchmark::Counter(double(items), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(FlattenAndIndex)
    ->ArgsProduct({ { 2000, 20000, 200000 }, { 0, 1 } })
    ->ArgNames({ "items", "unique" })
    ->Unit(benchmark::kMillisecond);

void PathAndLeafLookUps(benchmark::State &state)
{
    const KLXMenuItem::Items &top = tree();
    const auto cache = KLXMenuReader::menuCacheForTopLevelMenuItems(top);
    const KLXMenuIndex index(cache->topLevelMenuItems);
    // Half paths (stored and display form, some missing), half leaf titles.
    QRandomGenerator random(11);
    QStringList paths;
    QStringList titles;
    for (int i = 0; i < LookUps / 2; ++i) {
        const auto &item = cache->allMenuItems.at(random.bounded(int(cache->allMenuItems.size())));
        QString path = item->fullDisplayTitle();
        if (i % 3 == 0)
            path.prepend(KLXMenuPathSeparator);
        if (i % 7 == 0)
            path.append(QStringLiteral(" missing"));
        paths.append(path);
        titles.append(cache->leafMenuItems.at(random.bounded(int(cache->leafMenuItems.size())))->title());
    }
    int found = 0;
    for (auto _ : state) {
        found = 0;
        for (const QString &path : std::as_const(paths))
            found += bool(index.menuItemMatchingFullDisplayTitle(path));
        for (const QString &title : std::as_const(titles))
            found += bool(index.leafMenuItemMatchingTitle(title));
        benchmark::DoNotOptimize(found);
    }
    state.counters["found"] = found;
}
BENCHMARK(PathAndLeafLookUps)->Unit(benchmark::kMillisecond);

// The parts of FlattenAndIndex on their own (20k and 200k items, shared or unique titles),
// each result freed outside the timed region as there, so that fresh memory costs the same.
void CacheOnly(benchmark::State &state)
{
    const KLXMenuItem::Items &top = tree(int(state.range(0)), state.range(1) != 0);
    for (auto _ : state) {
        auto cache = KLXMenuReader::menuCacheForTopLevelMenuItems(top);
        benchmark::DoNotOptimize(cache);
        state.PauseTiming();
        cache.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(CacheOnly)
    ->ArgsProduct({ { 20000, 200000 }, { 0, 1 } })
    ->ArgNames({ "items", "unique" })
    ->Unit(benchmark::kMillisecond);

template<bool WithLeafList>
void IndexFresh(benchmark::State &state)
{
    const auto cache = KLXMenuReader::menuCacheForTopLevelMenuItems(tree(int(state.range(0)), state.range(1) != 0));
    for (auto _ : state) {
        KLXMenuIndex index = WithLeafList ? KLXMenuIndex(cache->topLevelMenuItems, cache->leafMenuItems)
                                          : KLXMenuIndex(cache->topLevelMenuItems);
        benchmark::DoNotOptimize(index);
        state.PauseTiming();
        index = KLXMenuIndex();
        state.ResumeTiming();
    }
}
BENCHMARK(IndexFresh<false>)
    ->Name("IndexFromTree")
    ->ArgsProduct({ { 20000, 200000 }, { 0, 1 } })
    ->ArgNames({ "items", "unique" })
    ->Unit(benchmark::kMillisecond);
BENCHMARK(IndexFresh<true>)
    ->Name("IndexFromLeafList")
    ->ArgsProduct({ { 20000, 200000 }, { 0, 1 } })
    ->ArgNames({ "items", "unique" })
    ->Unit(benchmark::kMillisecond);
} // namespace
BENCHMARK_MAIN();
