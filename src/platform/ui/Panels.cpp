/*
 * Serves open and save requests with Qt's own file dialogs and turns the outcome into optional
 * paths. The blocking forms and the sheet forms build their dialog through the same two helpers,
 * read the selection only after acceptance, remember its folder, and detach the caller's accessory
 * before the dialog is destroyed. Remembered folders go through user defaults, where the next
 * panel of the same kind looks first for its starting directory.
 */
#include "platform/ui/Panels.h"

#include "platform/notify/NotificationCenter.h"
#include "platform/prefs/UserDefaults.h"
#include "platform/runtime/SharedService.h"
#include "platform/ui/ApplicationNotifications.h"

#include <QDir>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QLocale>
#include <QPointer>
#include <QSplitter>
#include <QTreeView>

#include <algorithm>

namespace {

// Builds one filter that matches all the extensions together: "txt" and "md" give "*.txt *.md". An
// empty list gives an empty string, which the callers take as "set no filter".
QString nameFilter(const QStringList &extensions)
{
    if (extensions.isEmpty())
        return QString();
    QStringList patterns;
    for (const QString &extension : extensions)
        patterns.append(QStringLiteral("*.") + extension);
    return patterns.join(QLatin1Char(' '));
}

// Application bundles are folders: a panel that offers them chooses folders, and keeps a
// chosen folder only when it carries one of the extensions.
bool offersBundles(const QStringList &extensions)
{
    // The match is exact, so neither ".app" nor "App" counts.
    return extensions.contains(QStringLiteral("app"));
}

// Adding to the grid makes the dialog the accessory's parent, which is what releaseAccessory
// checks for later. The accessory takes a new row below the existing ones, across all columns.
void addAccessory(QFileDialog *dialog, QWidget *accessory)
{
    if (!accessory)
        return;
    if (auto *grid = qobject_cast<QGridLayout *>(dialog->layout()))
        grid->addWidget(accessory, grid->rowCount(), 0, 1, grid->columnCount());
    // An accessory hidden by releaseAccessory after an earlier panel would stay hidden when its
    // new parent appears, so it is shown explicitly.
    accessory->show();
}

// A dialog deletes its children along with itself, so the borrowed accessory has to leave before
// that. One that has meanwhile been given another parent is left alone.
void releaseAccessory(QWidget *accessory, QFileDialog *dialog)
{
    if (accessory && accessory->parent() == dialog) {
        accessory->hide();
        accessory->setParent(nullptr);
    }
}

// The detail list's columns wide enough for a size and a date of this locale, and the
// dialog large enough to show them beside a name.
void sizeForDetails(QFileDialog *dialog)
{
    dialog->setViewMode(QFileDialog::Detail);
    // The view and the splitter below are looked up by their object names inside Qt's dialog. When
    // a lookup finds nothing, that adjustment is skipped.
    if (auto *tree = dialog->findChild<QTreeView *>(QStringLiteral("treeView"))) {
        const QFontMetrics metrics(tree->font());
        // With an average character of 7 pixels and a header margin of 4, the padding is 3 * 7 + 4
        // * 2 = 29 pixels.
        const int padding = 3 * metrics.averageCharWidth() + tree->style()->pixelMetric(QStyle::PM_HeaderMargin) * 2;
        // Day, month, hour and minute all have two digits in this sample, so dates with shorter
        // fields fit the column as well.
        const QString date = QLocale().toString(QDateTime(QDate(2026, 12, 28), QTime(23, 58)), QLocale::ShortFormat);
        QHeaderView *header = tree->header();
        header->resizeSection(1, metrics.horizontalAdvance(QStringLiteral("1,023.9 KiB")) + padding);
        header->resizeSection(2, metrics.horizontalAdvance(QStringLiteral("plain text document")) + padding);
        header->resizeSection(3, metrics.horizontalAdvance(date) + padding);
        // The name column is only ever widened: at 7 pixels a character the minimum is 126, so 100
        // becomes 126 and 200 stays.
        header->resizeSection(0, std::max(header->sectionSize(0), 18 * metrics.averageCharWidth()));
    }
    // The two parts add up to 860, the minimum width set below. A splitter of another width shares
    // its space in the same proportion.
    if (auto *splitter = dialog->findChild<QSplitter *>(QStringLiteral("splitter")); splitter && splitter->count() == 2)
        splitter->setSizes({ 170, 690 });
    // Grows the dialog but never shrinks it: 640 x 480 becomes 860 x 480.
    dialog->resize(std::max(dialog->width(), 860), std::max(dialog->height(), 460));
}

// Remembers the folder of what was chosen, for the next panel of the kind.
void rememberChoice(const QString &kind, const QStringList &paths)
{
    // Only the first path counts, and constFirst() needs a list that is not empty.
    if (!paths.isEmpty())
        PanelDirectory::rememberChosenPath(kind, paths.constFirst());
}

// Returns a dialog that is set up but not shown. The caller has to dispose of it, after releasing
// the accessory.
QFileDialog *makeOpenDialog(const OpenPanelOptions &options, QWidget *parent)
{
    auto *dialog = new QFileDialog(parent, options.title.isEmpty() ? options.message : options.title,
        PanelDirectory::startingDirectory(options.directoryKind, options.directory));
    // addAccessory and sizeForDetails reach into the layout and child views of the widget-based
    // dialog, which a native one does not offer.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // Folder mode sets no name filter. When only bundles were asked for, chosenPaths sorts out the
    // other folders afterwards.
    if (options.canChooseDirectories || offersBundles(options.allowedFileExtensions)) {
        dialog->setFileMode(QFileDialog::Directory);
    } else {
        dialog->setFileMode(options.allowsMultipleSelection ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        if (const QString filter = nameFilter(options.allowedFileExtensions); !filter.isEmpty())
            dialog->setNameFilter(filter);
    }
    if (!options.prompt.isEmpty())
        dialog->setLabelText(QFileDialog::Accept, options.prompt);
    addAccessory(dialog, options.accessoryView);
    sizeForDetails(dialog);
    return dialog;
}

// For the extension "app", "/a/My.Tool.app" is kept because the suffix is what follows the last
// dot, while "/a/Tools" is dropped. When nothing is left the caller gets null, the same answer as
// for a cancelled panel.
std::optional<QStringList> chosenPaths(QFileDialog *dialog, const OpenPanelOptions &options)
{
    QStringList paths = dialog->selectedFiles();
    if (offersBundles(options.allowedFileExtensions) && !options.canChooseDirectories) {
        paths.erase(std::remove_if(paths.begin(), paths.end(),
                        [&](const QString &path) {
                            return !options.allowedFileExtensions.contains(QFileInfo(path).suffix());
                        }),
            paths.end());
    }
    if (paths.isEmpty())
        return std::nullopt;
    return paths;
}

QFileDialog *makeSaveDialog(const SavePanelOptions &options, QWidget *parent)
{
    auto *dialog = new QFileDialog(parent, options.title.isEmpty() ? options.message : options.title,
        PanelDirectory::startingDirectory(options.directoryKind, options.directory));
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    // Unlike the modes used for opening, this one accepts a name that does not exist yet.
    dialog->setFileMode(QFileDialog::AnyFile);
    // Qt's ReadOnly option turns off creating folders in the dialog, and renaming and deleting
    // with it. The path can still be chosen.
    dialog->setOption(QFileDialog::ReadOnly, !options.canCreateDirectories);
    if (const QString filter = nameFilter(options.allowedFileExtensions); !filter.isEmpty())
        dialog->setNameFilter(filter);
    // Completes a name typed without an extension: with "txt" and "md" allowed, "notes" becomes
    // "notes.txt" and "notes.md" stays.
    if (!options.allowedFileExtensions.isEmpty())
        dialog->setDefaultSuffix(options.allowedFileExtensions.first());
    if (!options.nameFieldStringValue.isEmpty())
        dialog->selectFile(options.nameFieldStringValue);
    if (!options.prompt.isEmpty())
        dialog->setLabelText(QFileDialog::Accept, options.prompt);
    addAccessory(dialog, options.accessoryView);
    sizeForDetails(dialog);
    return dialog;
}

class FileDialogPanelPresenter : public PanelPresenter
{
public:
    std::optional<QStringList> runOpenPanel(const OpenPanelOptions &options) override
    {
        QFileDialog *dialog = makeOpenDialog(options, nullptr);
        std::optional<QStringList> result;
        if (dialog->exec() == QDialog::Accepted)
            result = chosenPaths(dialog, options);
        if (result)
            rememberChoice(options.directoryKind, *result);
        // The result is already copied out of the dialog, so the dialog can go once the accessory
        // has left it.
        releaseAccessory(options.accessoryView, dialog);
        delete dialog;
        return result;
    }

    void beginOpenPanel(const OpenPanelOptions &options, QWidget *window, OpenCompletion completion) override
    {
        // The parent is the top-level window, even when the caller passes a widget somewhere
        // inside it.
        QFileDialog *dialog = makeOpenDialog(options, window ? window->window() : nullptr);
        dialog->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
        // The caller may destroy the accessory while the sheet is up. The guarded pointer is then
        // null and releaseAccessory does nothing.
        QPointer<QWidget> accessory = options.accessoryView;
        // Runs after this method has returned, so it holds its own copy of options, whose
        // extensions chosenPaths still reads.
        QObject::connect(dialog, &QDialog::finished, dialog, [dialog, options, accessory, completion](int result) {
            std::optional<QStringList> paths;
            if (result == QDialog::Accepted)
                paths = chosenPaths(dialog, options);
            if (paths)
                rememberChoice(options.directoryKind, *paths);
            releaseAccessory(accessory, dialog);
            // This runs inside the dialog's own signal, so deletion has to wait for the event
            // loop.
            dialog->deleteLater();
            // Called last, when the folder is stored and the accessory is free, so the completion
            // can begin another panel with both.
            if (completion)
                completion(paths);
        });
        // Posted before the dialog opens, and only when there is a window to attach to.
        if (window)
            NotificationCenter::defaultCenter().post(ApplicationNotifications::WindowWillBeginSheetNotification, window->window());
        // Returns at once; the outcome arrives through the finished signal.
        dialog->open();
    }

    std::optional<QString> runSavePanel(const SavePanelOptions &options) override
    {
        QFileDialog *dialog = makeSaveDialog(options, nullptr);
        std::optional<QString> result;
        // Accepting is not enough: constFirst() below needs a selection.
        if (dialog->exec() == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
            result = dialog->selectedFiles().constFirst();
        if (result)
            rememberChoice(options.directoryKind, { *result });
        releaseAccessory(options.accessoryView, dialog);
        delete dialog;
        return result;
    }

    void beginSavePanel(const SavePanelOptions &options, QWidget *window, SaveCompletion completion) override
    {
        QFileDialog *dialog = makeSaveDialog(options, window ? window->window() : nullptr);
        dialog->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
        QPointer<QWidget> accessory = options.accessoryView;
        // The handler needs only the kind from options, so just that is copied.
        const QString kind = options.directoryKind;
        QObject::connect(dialog, &QDialog::finished, dialog, [dialog, accessory, completion, kind](int result) {
            std::optional<QString> path;
            if (result == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
                path = dialog->selectedFiles().constFirst();
            if (path)
                rememberChoice(kind, { *path });
            releaseAccessory(accessory, dialog);
            dialog->deleteLater();
            if (completion)
                completion(path);
        });
        if (window)
            NotificationCenter::defaultCenter().post(ApplicationNotifications::WindowWillBeginSheetNotification, window->window());
        dialog->open();
    }
};

} // namespace

QString PanelDirectory::startingDirectory(const QString &kind, const QString &fallback)
{
    if (!kind.isEmpty()) {
        const QString last = UserDefaults::standardUserDefaults().stringForKey(kind).value_or(QString());
        // A remembered folder that was deleted or sits on an unmounted volume fails this test, and
        // the search goes on with the fallback.
        if (!last.isEmpty() && QFileInfo(last).isDir())
            return last;
    }
    if (!fallback.isEmpty() && QFileInfo(fallback).isDir())
        return fallback;
    const QString documents = QDir::home().filePath(QStringLiteral("Documents"));
    return QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

void PanelDirectory::rememberChosenPath(const QString &kind, const QString &path)
{
    if (kind.isEmpty() || path.isEmpty())
        return;
    // For a file "/home/u/a/b.txt" this is "/home/u/a". For a chosen folder "/home/u/a" it is
    // "/home/u", the folder that holds it.
    const QString folder = QFileInfo(path).absolutePath();
    // Writes only on a change. A kind with nothing stored compares unequal to any folder, so the
    // first choice is written.
    if (UserDefaults::standardUserDefaults().stringForKey(kind) != folder)
        UserDefaults::standardUserDefaults().setString(folder, kind);
}

PanelPresenter &PanelPresenter::shared()
{
    return SharedService<PanelPresenter>::get();
}

std::shared_ptr<PanelPresenter> PanelPresenter::makeDefaultService()
{
    return std::make_shared<FileDialogPanelPresenter>();
}
