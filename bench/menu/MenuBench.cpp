// Flattening and indexing a large menu tree, and look-ups in it.
#include "store/KLXKeyloom.h"
#include "store/KLXMenuIndex.h"
#include "store/KLXMenuReader.h"

#include <QRandomGenerator>

#include <benchmark/benchmark.h>

namespace {
constexpr int TopLevelMenus = 20;
constexpr int ItemsPerMenu = 40;
constexpr int ChildrenPerItem = 24; // 20 * (40 + 40 * 24) = 20,000 items below the top level
constexpr int LookUps = 10000;

const QStringList Words { "Open", "Close", "Save", "Export", "Import", "Show", "Hide", "Zoom", "Window", "Format",
    "Insert", "Delete", "Copy", "Paste", "Find", "Replace", "Print", "Share", "Sort", "View" };

KLXMenuItem::Pointer makeItem(const QString &title, const std::shared_ptr<KLXMenuItem> &parent)
{
    auto item = std::make_shared<KLXMenuItem>();
    item->setTitle(title);
    if (parent)
        item->setParent(parent);
    return item;
}

KLXMenuItem::Items makeTree()
{
    QRandomGenerator random(7);
    KLXMenuItem::Items top;
    for (int m = 0; m < TopLevelMenus; ++m) {
        auto menu = makeItem(QStringLiteral("Menu %1").arg(m), nullptr);
        KLXMenuItem::Items items;
        for (int i = 0; i < ItemsPerMenu; ++i) {
            auto item = makeItem(Words.at(random.bounded(Words.size())) + QStringLiteral(" %1").arg(i), menu);
            KLXMenuItem::Items children;
            for (int c = 0; c < ChildrenPerItem; ++c)
                children.append(
                    makeItem(Words.at(random.bounded(Words.size())) + QStringLiteral(" %1.%2").arg(i).arg(c), item));
            item->setChildren(children);
            items.append(item);
        }
        menu->setChildren(items);
        top.append(menu);
    }
    for (const auto &menu : top)
        menu->prepareDerivedTitles();
    return top;
}

const KLXMenuItem::Items &tree()
{
    static const KLXMenuItem::Items made = makeTree();
    return made;
}

void FlattenAndIndex(benchmark::State &state)
{
    const KLXMenuItem::Items &top = tree();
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
}
BENCHMARK(FlattenAndIndex)->Unit(benchmark::kMillisecond);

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
} // namespace

namespace {
void FlattenOnly(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(KLXMenuReader::allMenuItemsForTopLevelMenuItems(tree()));
}
BENCHMARK(FlattenOnly)->Unit(benchmark::kMillisecond);
void IndexOnly(benchmark::State &state)
{
    const auto cache = KLXMenuReader::menuCacheForTopLevelMenuItems(tree());
    for (auto _ : state)
        benchmark::DoNotOptimize(KLXMenuIndex(cache->topLevelMenuItems, cache->leafMenuItems));
}
BENCHMARK(IndexOnly)->Unit(benchmark::kMillisecond);
// The parts of FlattenAndIndex on their own, each result freed outside the timed region
// as there, so that fresh memory costs the same.
void CacheOnly(benchmark::State &state)
{
    for (auto _ : state) {
        auto cache = KLXMenuReader::menuCacheForTopLevelMenuItems(tree());
        benchmark::DoNotOptimize(cache);
        state.PauseTiming();
        cache.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(CacheOnly)->Unit(benchmark::kMillisecond);
template<bool WithLeafList>
void IndexFresh(benchmark::State &state)
{
    const auto cache = KLXMenuReader::menuCacheForTopLevelMenuItems(tree());
    for (auto _ : state) {
        KLXMenuIndex index = WithLeafList ? KLXMenuIndex(cache->topLevelMenuItems, cache->leafMenuItems)
                                          : KLXMenuIndex(cache->topLevelMenuItems);
        benchmark::DoNotOptimize(index);
        state.PauseTiming();
        index = KLXMenuIndex();
        state.ResumeTiming();
    }
}
BENCHMARK(IndexFresh<false>)->Name("IndexFromTree")->Unit(benchmark::kMillisecond);
BENCHMARK(IndexFresh<true>)->Name("IndexFromLeafList")->Unit(benchmark::kMillisecond);
} // namespace
BENCHMARK_MAIN();
