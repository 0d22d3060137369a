// A backup of many domains that are all empty and not installed, opened for import: the
// time from reading the file to the selection sheet being shown (the sheet answered at
// once with Cancel). Domains are resolved with one look at the application folders and
// one generic icon, so the time grows with the file, not with files times folders.
#include "backup/KLXShortcutBackup.h"
#include "backup/KLXShortcutExportFlow.h"
#include "backup/KLXShortcutFlowEditor.h"
#include "backup/KLXShortcutImportFlow.h"

#include "platform/bundle/Bundle.h"
#include "platform/runtime/SharedService.h"
#include "platform/ui/Alert.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdio>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

namespace {

// What the import asks of the editor, without an editor: no sidebar records beyond All
// Applications, Full Disk Access granted.
class BenchEditor : public KLXShortcutFlowEditor
{
public:
    QWidget *sheetWindow() const override { return nullptr; }
    // Returned by reference, hence a member rather than a temporary. It stays empty, so no domain
    // of the backup finds a record here.
    const Applications &sidebarApplications() const override { return m_sidebar; }
    ApplicationPointer allApplicationsRecord() const override { return m_allApplications; }
    Applications selectedSidebarApplications() const override { return {}; }
    // The identifier stands in for the name, which leaves the reading of localized names out of
    // the measured time.
    QString localizedNameForApplicationBundle(const Bundle &bundle) const override { return bundle.bundleIdentifier(); }
    QIcon iconForApplicationBundle(const Bundle &) const override { return {}; }
    QIcon genericApplicationIcon() const override { return m_icon; }
    bool checkFullDiskAccess() override { return true; }
    void reloadStoredShortcuts(const QStringList &) override {}
    ApplicationPointer editedApplication() const override { return nullptr; }
    void editApplication(const ApplicationPointer &) override {}
    void selectApplicationWithPath(const QString &) override {}
    std::optional<Keylooms> rows() const override { return std::nullopt; }
    void setRows(const Keylooms &) override {}
    void validateRows() override {}
    void loadMenuTreeNow() override {}
    std::optional<MenuItems> allMenuItems() const override { return std::nullopt; }
    KLXMenuItem::ConstPointer leafMenuItemMatchingTitle(const QString &) const override { return nullptr; }
    KLXMenuItem::ConstPointer menuItemMatchingFullDisplayTitle(const QString &) const override { return nullptr; }
    void selectOnlyRow(int) override {}
    void stopEditing() override {}
    void startRecordingRow(int) override {}
    void editTitleOfRow(int) override {}

private:
    Applications m_sidebar;
    // Has an empty string for its first argument and is built once per editor, so that each call
    // of allApplicationsRecord() gives the same object.
    ApplicationPointer m_allApplications = std::make_shared<KLXAplication>(QString(), QStringLiteral("All Applications"));
    // A QPixmap needs a running QGuiApplication, so an editor may be made only after main() has
    // constructed the application. Drawn once here; genericApplicationIcon() then hands out copies
    // that share the pixels.
    QIcon m_icon = [] {
        QPixmap pixmap(32, 32);
        pixmap.fill(Qt::gray);
        return QIcon(pixmap);
    }();
};

// Counts the selection sheets and answers Cancel.
class CancellingPresenter : public AlertPresenter
{
public:
    // Compared with the iteration count after the loop: one sheet is expected for each import.
    int sheets = 0;
    int runModal(Alert &) override { return Alert::SecondButtonReturn; }
    // Calls the completion before returning, so the answer needs no event loop and falls inside
    // the timed call. Only the alert with this exact title counts; another alert, such as one for
    // an error, is cancelled as well but leaves the count short, which the benchmark then reports.
    void beginSheet(Alert &alert, QWidget *, Alert::Completion completion) override
    {
        if (alert.messageText() == QLatin1String("Import Shortcuts"))
            ++sheets;
        if (completion)
            completion(Alert::SecondButtonReturn);
    }
    void beep() override {}
    bool isPresenting() const override { return false; }
};

// A temporary home folder with 20 installed bundles and the backups written so far. HOME is
// changed in the constructor, so the account must exist before anything looks up the application
// folders.
struct Account
{
    QTemporaryDir home;
    Account()
    {
        qputenv("HOME", home.path().toLocal8Bit());
        // A few installed bundles, so that the folders are really looked at.
        for (int i = 0; i < 20; ++i) {
            PropertyList::Dictionary info;
            // None of these identifiers can equal a domain of the backup, as those begin with "d"
            // and a number. The bundles are looked at, yet each domain stays not installed.
            info.insert(QStringLiteral("CFBundleIdentifier"), PropertyList(QStringLiteral("com.example.Installed%1").arg(i)));
            const QString folder = home.filePath(QStringLiteral("Applications/Installed%1.app/Contents").arg(i));
            QDir().mkpath(folder);
            QFile file(folder + QStringLiteral("/Info.plist"));
            file.open(QIODevice::WriteOnly);
            file.write(PropertyList(info).serialize(PropertyList::Format::Xml));
        }
    }
    // Writes the backup at the first request for a size and answers the same path afterwards, so
    // repetitions and the reading benchmark share one file. Callers ask for it before their timing
    // loop.
    QString backupOf(int domains)
    {
        const QString path = home.filePath(QStringLiteral("empty-%1.keylooms").arg(domains));
        if (QFile::exists(path))
            return path;
        PropertyList::Dictionary shortcuts;
        // Base 36 keeps the names short and distinct: 35 gives "dz", 36 gives "d10" and 249999
        // gives "d5cwf". Each has an empty dictionary as its value, that is, a domain without
        // shortcuts.
        for (int i = 0; i < domains; ++i)
            shortcuts.insert(QStringLiteral("d") + QString::number(i, 36), PropertyList(PropertyList::Dictionary {}));
        PropertyList::Dictionary root = KLXShortcutBackup::rootDictionary(QDateTime::currentDateTimeUtc());
        root.insert(KLXShortcutBackup::ShortcutsKey, PropertyList(shortcuts));
        if (!KLXShortcutBackup::write(root, path))
            std::abort();
        // Goes to stderr to stay out of the results on stdout, and appears once per size because
        // of the early return above.
        std::fprintf(stderr, "%d domains: %lld bytes\n", domains, QFile(path).size());
        return path;
    }
};

Account &account()
{
    // Built on first use, after main() has set up Qt, and destroyed after main() returns, when the
    // temporary folder is removed with its backups.
    static Account instance;
    return instance;
}

void BM_OpenBackupOfEmptyDomains(benchmark::State &state)
{
    const int domains = int(state.range(0));
    const QString path = account().backupOf(domains);
    // New for each run of this function, so its count starts at 0 and matches the iterations of
    // this run alone.
    auto presenter = std::make_shared<CancellingPresenter>();
    ScopedOverride<AlertPresenter> presenterGuard { presenter };
    // Declared before the flows that are given it, and the export flow before the import flow, so
    // that each is destroyed after its user.
    BenchEditor editor;
    KLXShortcutExportFlow exports(editor);
    KLXShortcutImportFlow imports(editor, exports);
    for (auto _ : state)
        imports.importShortcutBackupAtURL(path);
    // Guards against timing an import that ended early: with 3 iterations, exactly 3 selection
    // sheets must have been asked for.
    if (presenter->sheets != int(state.iterations()))
        state.SkipWithError("the selection sheet was not shown");
    state.counters["domains"] = domains;
}
// The second size is 12.5 times the first, so a time growing with the file should rise by about
// that factor, while a clearly larger one points to work per domain that itself grows. The min and
// max are taken over the 5 repetitions, each being the mean of 3 imports.
BENCHMARK(BM_OpenBackupOfEmptyDomains)
    ->Arg(20000)
    ->Arg(250000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(5)
    ->ComputeStatistics("min", [](const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); })
    ->ComputeStatistics("max", [](const std::vector<double> &v) { return *std::max_element(v.begin(), v.end()); });

// The part of the above that reads and parses the file, for comparison.
void BM_ReadBackupOfEmptyDomains(benchmark::State &state)
{
    // Takes the file left by the benchmark above, or writes it when this one is run alone through
    // a filter.
    const QString path = account().backupOf(int(state.range(0)));
    for (auto _ : state) {
        const PropertyList document = KLXShortcutBackup::read(path);
        if (KLXShortcutBackup::check(document) != KLXShortcutBackup::Check::Backup)
            state.SkipWithError("not a backup");
    }
}
BENCHMARK(BM_ReadBackupOfEmptyDomains)
    ->Arg(250000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(5)
    ->ComputeStatistics("min", [](const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); })
    ->ComputeStatistics("max", [](const std::vector<double> &v) { return *std::max_element(v.begin(), v.end()); });

} // namespace

int main(int argc, char **argv)
{
    // Must come before the QApplication, which chooses its platform plugin while being
    // constructed. With "offscreen" no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    // After QApplication, which has by then taken its own options out of argv.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
