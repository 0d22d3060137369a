// Where open and save panels start, what they remember across starts, and how the file
// dialog lays out its details.
#include "platform/ui/Panels.h"

#include "platform/prefs/PreferencesService.h"
#include "platform/prefs/UserDefaults.h"
#include "platform/runtime/SharedService.h"
#include "support/ui/Screenshot.h"
#include "support/TemporaryHome.h"
#include "support/WaitUntil.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QLocale>
#include <QMainWindow>
#include <QTreeView>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Relative to the temporary home. The first test reads this file directly, past the defaults
// object, to see what was really written.
const QString DefaultsFile = QStringLiteral("Library/Preferences/com.korvane.Keylooms.plist");

// Gives each test an empty home and preferences of its own. Members are built from top to bottom
// and destroyed in reverse, so the home is there before the service is made, and the override ends
// before the service and the home go.
struct PanelsTest : ::testing::Test
{
    TemporaryHome home;
    std::shared_ptr<PreferencesService> service = std::make_shared<PreferencesService>();
    ScopedOverride<UserDefaults> defaults { std::make_shared<UserDefaults>(UserDefaults::ProgramDomain, service) };

    // Creates the folder with any missing parents and returns its cleaned path, since the tests
    // compare paths as plain strings.
    QString folder(const QString &relative)
    {
        QDir().mkpath(home.filePath(relative));
        return QDir::cleanPath(home.filePath(relative));
    }
    // A dialog is a window of its own even when it has a parent, so it is found among the
    // top-level widgets; null means that none is visible.
    QFileDialog *openDialog() const
    {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *dialog = qobject_cast<QFileDialog *>(widget); dialog && dialog->isVisible())
                return dialog;
        }
        return nullptr;
    }
};

TEST_F(PanelsTest, APanelStartsInTheLastFolderOfItsKindElseTheFallbackElseDocumentsElseHome)
{
    const QString homePath = QDir::cleanPath(home.path());
    // Nothing is remembered and Documents does not exist yet, so the search falls through to home.
    // The next line adds a fallback that does not exist, which is passed over in the same way.
    EXPECT_EQ(PanelDirectory::startingDirectory(PanelDirectory::Backups), homePath);
    EXPECT_EQ(PanelDirectory::startingDirectory(QString(), home.filePath(QStringLiteral("missing"))), homePath);

    const QString documents = folder(QStringLiteral("Documents"));
    // Creating the folder is enough to change the answer, so existence is checked at each call
    // rather than once.
    EXPECT_EQ(PanelDirectory::startingDirectory(PanelDirectory::Backups), documents);
    const QString applications = folder(QStringLiteral("Apps"));
    EXPECT_EQ(PanelDirectory::startingDirectory(PanelDirectory::Applications, applications), applications);

    const QString backups = folder(QStringLiteral("Backups"));
    // The file itself is never created: only the folder part of the path counts.
    PanelDirectory::rememberChosenPath(PanelDirectory::Backups, backups + QStringLiteral("/Keylooms Backup.keylooms"));
    EXPECT_EQ(PanelDirectory::startingDirectory(PanelDirectory::Backups), backups);
    // Each kind has its own folder; an empty kind remembers nothing.
    EXPECT_EQ(PanelDirectory::startingDirectory(PanelDirectory::Requests), documents);
    PanelDirectory::rememberChosenPath(QString(), backups + QStringLiteral("/x.keylooms"));
    EXPECT_EQ(PanelDirectory::startingDirectory(QString()), documents);

    // The folder is kept in the program's preferences file, for the next start (written on
    // the next turn of the loop, as the program's defaults are).
    QCoreApplication::processEvents();
    const PropertyList stored = PropertyList::parse(home.readFile(DefaultsFile));
    EXPECT_EQ(stored.value(PanelDirectory::Backups).asString().value_or(QString()), backups);

    // A remembered folder that is gone no longer counts.
    ASSERT_TRUE(QDir(backups).removeRecursively());
    EXPECT_EQ(PanelDirectory::startingDirectory(PanelDirectory::Backups), documents);
}

TEST_F(PanelsTest, TheFileDialogOpensInTheRememberedFolderShowsFullDetailsAndRemembersTheChoice)
{
    // Documents exists too, so opening in Backups shows that the remembered folder wins over the
    // next one in line.
    folder(QStringLiteral("Documents"));
    const QString backups = folder(QStringLiteral("Backups"));
    for (const char *name : { "Keylooms Backup.keylooms", "Older Backup.keylooms" })
        ASSERT_TRUE(home.writeFile(QStringLiteral("Backups/") + QLatin1String(name), QByteArray(1536, 'x')));
    PanelDirectory::rememberChosenPath(PanelDirectory::Backups, backups + QStringLiteral("/Older Backup.keylooms"));

    QMainWindow window;
    window.resize(900, 600);
    window.show();
    const std::shared_ptr<PanelPresenter> presenter = PanelPresenter::makeDefaultService();
    OpenPanelOptions options;
    options.directoryKind = PanelDirectory::Backups;
    options.allowedFileExtensions = { QStringLiteral("keylooms") };
    options.prompt = QStringLiteral("Import");
    options.message = QStringLiteral("Select a Keylooms backup file.");
    std::optional<QStringList> chosen;
    // Kept apart from the paths, because an empty optional alone could not tell a callback that
    // passed nothing from one that has not run.
    bool finished = false;
    presenter->beginOpenPanel(options, &window, [&](std::optional<QStringList> paths) {
        chosen = paths;
        finished = true;
    });
    // Looked up without waiting: the dialog has to be visible when beginOpenPanel returns, while
    // the choice arrives later through the callback.
    QFileDialog *dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(QDir::cleanPath(dialog->directory().absolutePath()), backups);

    // Let the folder's listing arrive, then check that sizes and dates fit their columns.
    auto *tree = dialog->findChild<QTreeView *>(QStringLiteral("treeView"));
    // This view and the name field below are found by the object names inside Qt's own file
    // dialog, so the test needs the presenter to use that one and not the platform's native
    // dialog.
    ASSERT_NE(tree, nullptr);
    // Qt's file system model gathers its rows in the background, so the loop must turn until both
    // backup files are listed.
    ASSERT_TRUE(waitUntil([&] { return tree->model()->rowCount(tree->rootIndex()) == 2; }));
    const QModelIndex first = tree->model()->index(0, 0, tree->rootIndex());
    const QFontMetrics metrics(tree->font());
    // In Qt's file system model column 1 is the size and column 3 the modification date.
    for (int column : { 1, 3 }) {
        const QString text = tree->model()->index(first.row(), column, tree->rootIndex()).data().toString();
        ASSERT_FALSE(text.isEmpty());
        EXPECT_GT(tree->header()->sectionSize(column), metrics.horizontalAdvance(text)) << qPrintable(text);
    }
    QDir().mkpath(QStringLiteral("screenshots"));
    saveScreenshot(dialog, QStringLiteral("open-panel.png"));

    // Choosing a file elsewhere makes that folder the next start.
    const QString other = folder(QStringLiteral("Elsewhere"));
    ASSERT_TRUE(home.writeFile(QStringLiteral("Elsewhere/Moved.keylooms"), "x"));
    auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    // A full path in the name field picks a file outside the folder on show, without browsing
    // there first.
    name->setText(other + QStringLiteral("/Moved.keylooms"));
    // accept() is protected in QFileDialog but public in QDialog; the call is virtual, so the file
    // dialog's own version still runs.
    static_cast<QDialog *>(dialog)->accept();
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->value(0), other + QStringLiteral("/Moved.keylooms"));
    // Backups still exists, so this answer can only come from the new choice having replaced the
    // remembered folder.
    EXPECT_EQ(PanelDirectory::startingDirectory(PanelDirectory::Backups), other);
}

} // namespace
