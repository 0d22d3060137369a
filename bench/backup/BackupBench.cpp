// Export and import of 300 applications with 30 shortcuts each, without the dialogs:
// building the entries from the store and writing the file; reading, checking and
// merging it back into the store.
#include "backup/KLXShortcutBackup.h"
#include "store/KLXAplication.h"
#include "store/KLXKeyloom.h"

#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/prefs/PreferencesService.h"
#include "platform/runtime/SharedService.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

namespace {

// Times writing shortcuts to a backup file and bringing them back, against a temporary home
// folder. The first call of account() seeds that folder with preference files and keeps the
// matching application objects; both benchmarks then work on that one fixture. exportAll() turns
// the stored shortcuts into the backup file, and the import benchmark runs it once up front so
// that it has a file to read. An export that cannot be written, a file not recognised as a backup
// or a wrong application count aborts the process.
constexpr int Applications = 300;
constexpr int ShortcutsPerApplication = 30;

class QuietCenter : public DistributedNotificationCenter
{
public:
    // Reports success and drops the notification, so the timings hold no delivery to observers.
    bool postNotificationName(const QString &, const PropertyList::Dictionary &) override { return true; }
};

struct Account
{
    // Declared first and so destroyed last: the override and the applications are gone before the
    // folder is removed.
    QTemporaryDir home;
    QList<std::shared_ptr<KLXAplication>> applications;
    ScopedOverride<DistributedNotificationCenter> center { std::make_shared<QuietCenter>() };

    Account()
    {
        // Set before the files are written and the applications made, so code that looks up HOME
        // from here on finds the temporary folder and not the user's own.
        qputenv("HOME", home.path().toLocal8Bit());
        QDir().mkpath(home.filePath(QStringLiteral("Library/Preferences")));
        const QString esc = KLXMenuPathSeparator;
        for (int a = 0; a < Applications; ++a) {
            const QString domain = QStringLiteral("com.example.App%1").arg(a, 3, 10, QLatin1Char('0'));
            PropertyList::Dictionary entries;
            for (int s = 0; s < ShortcutsPerApplication; ++s) {
                // Every third title is a menu path, the rest are bare: s = 3 gives separator,
                // "Menu 3", separator, "Item 3", while s = 4 gives "Command 4". That makes 10
                // paths and 20 bare titles per application.
                const QString title = s % 3 == 0 ? esc + QStringLiteral("Menu %1").arg(s) + esc + QStringLiteral("Item %1").arg(s)
                                                 : QStringLiteral("Command %1").arg(s);
                // The letter wraps after 26, so s = 0 and s = 26 both get "@~a"; the titles stay
                // distinct, so no entry replaces another.
                entries.insert(title, PropertyList(QStringLiteral("@~") + QChar(u'a' + s % 26)));
            }
            PropertyList::Dictionary file;
            file.insert(KLXKeyloom::UserKeyEquivalentsKey, PropertyList(entries));
            QFile out(home.filePath(QStringLiteral("Library/Preferences/%1.plist").arg(domain)));
            out.open(QIODevice::WriteOnly);
            out.write(PropertyList(file).serialize(PropertyList::Format::Binary));
            applications.append(std::make_shared<KLXAplication>(domain, QStringLiteral("App %1").arg(a)));
        }
    }
    QString backupPath() const { return home.filePath(QStringLiteral("backup.keylooms")); }
};

Account &account()
{
    static Account instance;
    return instance;
}

void exportAll()
{
    PropertyList::Dictionary root = KLXShortcutBackup::rootDictionary(QDateTime::currentDateTimeUtc());
    PropertyList::Dictionary names;
    // Also fills names, so it has to run before names is put into root.
    const PropertyList::Dictionary entries = KLXShortcutBackup::entriesForApplications(account().applications, &names);
    root.insert(KLXShortcutBackup::ApplicationNamesKey, PropertyList(names));
    root.insert(KLXShortcutBackup::ShortcutsKey, PropertyList(entries));
    if (!KLXShortcutBackup::write(root, account().backupPath()))
        std::abort();
}

void BM_ExportBackup(benchmark::State &state)
{
    for (auto _ : state)
        exportAll();
    state.counters["applications"] = Applications;
}
BENCHMARK(BM_ExportBackup)->Unit(benchmark::kMillisecond)->Iterations(9);

void BM_ImportBackup(benchmark::State &state)
{
    // Runs before the loop, so neither building the fixture nor writing the file counts towards
    // the import time.
    exportAll();
    const auto resolve = [](const QString &domain, const QString &name, bool) {
        return std::make_shared<KLXAplication>(domain, name);
    };
    for (auto _ : state) {
        const PropertyList document = KLXShortcutBackup::read(account().backupPath());
        if (KLXShortcutBackup::check(document) != KLXShortcutBackup::Check::Backup)
            std::abort();
        // Dereferenced without a test of its own; it relies on the check above having accepted the
        // document.
        const PropertyList::Dictionary shortcuts = *document.value(KLXShortcutBackup::ShortcutsKey).asDictionary();
        const KLXShortcutBackup::SelectionList list = KLXShortcutBackup::selectionItems(shortcuts,
            document.value(KLXShortcutBackup::ApplicationNamesKey), resolve, [](const QString &) { return true; },
            QStringLiteral("All Applications"), QIcon());
        // Every entry differs from what is stored, so every application is written.
        state.PauseTiming();
        // The files were seeded with "@~b" for "Command 1" (s = 1). Saving "@z" there before each
        // import gives the import a difference to write again; without it, later rounds would meet
        // what the previous one stored.
        for (const auto &application : account().applications) {
            PropertyList::Dictionary changed;
            changed.insert(QStringLiteral("Command 1"), PropertyList(QStringLiteral("@z")));
            QList<std::shared_ptr<KLXKeyloom>> rows { std::make_shared<KLXKeyloom>(
                application->bundleIdentifier(), QStringLiteral("Command 1"), QStringLiteral("@z")) };
            KLXKeyloom::saveKeylooms(rows, application.get());
        }
        state.ResumeTiming();
        // The callbacks ignore their arguments and return constants, so the import runs through
        // without waiting for an answer.
        const KLXShortcutBackup::ImportResult result = KLXShortcutBackup::importShortcuts(
            shortcuts, list.items, resolve, { [](auto &&...) { return 1001; }, [](auto &&) { return 1000; }, {} });
        if (result.applications != Applications)
            std::abort();
    }
    state.counters["applications"] = Applications;
}
BENCHMARK(BM_ImportBackup)->Unit(benchmark::kMillisecond)->Iterations(9);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
