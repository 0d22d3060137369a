// The editor controller's row work: a validation pass of 2,000 rows against a
// 20,000-item tree (off the main thread), the main thread's share of a validation
// (snapshot and applying the result), and loading a 2,000-entry domain into the
// controller.
#include "BenchMenuTree.h"
#include "editor/KLXShortcutsViewController.h"
#include "editor/core/KLXRowValidation.h"
#include "platform/prefs/PreferencesService.h"
#include "platform/runtime/SharedService.h"
#include "platform/workspace/Workspace.h"
#include "store/KLXMenuReader.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThreadPool>

#include <benchmark/benchmark.h>

namespace {
constexpr int Rows = 2000;
const QString Esc = QStringLiteral("\x1b");

// Leaf titles repeat across submenus, so many bare titles are ambiguous.
const KLXAplication::MenuCache &tree()
{
    static const KLXAplication::MenuCache made = [] {
        const KLXMenuItem::Items top = benchTopLevelMenus();
        return *KLXMenuReader::menuCacheForTopLevelMenuItems(top);
    }();
    return made;
}

// Bare titles of the tree, some repeated with other keys, and a share of paths.
QList<std::shared_ptr<KLXKeyloom>> makeRows()
{
    QRandomGenerator random(11);
    const auto &all = tree().allMenuItems;
    QList<std::shared_ptr<KLXKeyloom>> rows;
    for (int i = 0; i < Rows; ++i) {
        const auto &item = all.at(random.bounded(int(all.size())));
        const QString title = i % 5 == 0 ? Esc + item->fullDisplayTitle() : item->title();
        rows.append(std::make_shared<KLXKeyloom>(
            QStringLiteral("com.example.Big"), title, QStringLiteral("@") + QChar(u'a' + random.bounded(26))));
    }
    return rows;
}

void ValidationPass(benchmark::State &state)
{
    const auto snapshots = KLXRowValidation::snapshotsOf(makeRows());
    const std::optional<KLXMenuItem::Items> all = tree().allMenuItems;
    const auto messages = KLXRowValidation::Messages::english();
    for (auto _ : state)
        benchmark::DoNotOptimize(KLXRowValidation::warnings(snapshots, all, messages));
}
BENCHMARK(ValidationPass)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(false);

// What a validation costs the main thread: taking the snapshot and queuing the pass,
// then applying its warnings to the rows and the table. The pass itself runs on the pool
// and is not timed.
void ValidationMainThreadShare(benchmark::State &state)
{
    KLXShortcutsViewController controller;
    auto application = std::make_shared<KLXAplication>(QStringLiteral("com.example.Big"), QStringLiteral("Big"));
    controller.setApplication(application);
    controller.setAllMenuItems(tree().allMenuItems);
    controller.setKeylooms(makeRows());
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    QElapsedTimer timer;
    for (auto _ : state) {
        timer.start();
        controller.validateShortcuts();
        qint64 elapsed = timer.nsecsElapsed();
        QThreadPool::globalInstance()->waitForDone();
        timer.start();
        QCoreApplication::processEvents();
        elapsed += timer.nsecsElapsed();
        state.SetIterationTime(double(elapsed) / 1e9);
    }
}
BENCHMARK(ValidationMainThreadShare)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(5)
    ->ReportAggregatesOnly(false);

// Choosing an application whose domain holds 2,000 saved shortcuts: reading the domain,
// building and sorting the rows and handing them to the table.
void LoadingALargeDomain(benchmark::State &state)
{
    // 2,000 distinct entries: the tree's titles repeat, so each gets a number.
    PropertyList::Dictionary shortcuts;
    int number = 0;
    for (const auto &row : makeRows())
        shortcuts.insert(row->title() + QStringLiteral(" #%1").arg(++number), PropertyList(row->keyEquivalent()));
    PreferencesService::shared().setValue(
        QStringLiteral("NSUserKeyEquivalents"), PropertyList(shortcuts), QStringLiteral("com.example.Big"));
    KLXShortcutsViewController controller;
    auto big = std::make_shared<KLXAplication>(QStringLiteral("com.example.Big"), QStringLiteral("Big"));
    auto small = std::make_shared<KLXAplication>(QStringLiteral("com.example.Small"), QStringLiteral("Small"));
    for (auto _ : state) {
        state.PauseTiming();
        controller.setApplication(small);
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        state.ResumeTiming();
        controller.setApplication(big);
        state.PauseTiming();
        if (!controller.keylooms() || controller.keylooms()->size() != Rows)
            state.SkipWithError("rows missing");
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(LoadingALargeDomain)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(false);
} // namespace

// A workspace with 200 running applications, for the sidebar rebuild.
class ManyRunningApplications : public Workspace
{
public:
    QList<RunningApplication> runningApplications() override { return m_running; }
    QList<RunningApplication> m_running;
};

// Rebuilding the sidebar with 200 running applications and 500 customised ones (installed
// in ~/Applications and named in the custom-menu list).
void SidebarRebuild(benchmark::State &state)
{
    const QString home = QString::fromLocal8Bit(qgetenv("HOME"));
    PropertyList::Array customised;
    for (int i = 0; i < 500; ++i) {
        const QString identifier = QStringLiteral("com.example.Custom%1").arg(i, 3, 10, QLatin1Char('0'));
        customised.append(PropertyList(identifier));
        const QString contents = home + QStringLiteral("/Applications/Custom %1.app/Contents").arg(i);
        QDir().mkpath(contents);
        PropertyList::Dictionary info;
        info.insert(QStringLiteral("CFBundleIdentifier"), PropertyList(identifier));
        info.insert(QStringLiteral("CFBundleName"), PropertyList(QStringLiteral("Custom %1").arg(i)));
        QFile file(contents + QStringLiteral("/Info.plist"));
        file.open(QIODevice::WriteOnly);
        file.write(PropertyList(info).serialize(PropertyList::Format::Xml));
    }
    PreferencesService::shared().setValue(QStringLiteral("com.apple.custommenu.apps"), PropertyList(customised),
        QStringLiteral("com.apple.universalaccess"));
    auto workspace = std::make_shared<ManyRunningApplications>();
    for (int i = 0; i < 200; ++i) {
        RunningApplication running;
        running.processIdentifier = 10000 + i;
        running.bundleIdentifier = QStringLiteral("com.example.Running%1").arg(i, 3, 10, QLatin1Char('0'));
        running.localizedName = QStringLiteral("Running %1").arg(i);
        workspace->m_running.append(running);
    }
    ScopedOverride<Workspace> installed(workspace);
    KLXShortcutsViewController controller;
    controller.loadApplications();
    QCoreApplication::processEvents();
    for (auto _ : state) {
        controller.loadApplications();
        if (controller.applications().size() < 702)
            state.SkipWithError("applications missing");
    }
    state.counters["rows"] = double(controller.applications().size());
}
BENCHMARK(SidebarRebuild)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(false);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
