/*
 * Shows open and save panels with Qt's own file dialog, either blocking or as a sheet that reports
 * through a completion. Both forms build the dialog with makeOpenDialog or makeSaveDialog, read
 * the choice once it is accepted, hand the borrowed accessory back and only then destroy the
 * dialog. That order matters, because the dialog is the accessory's parent for as long as the
 * panel is up. The presenter keeps no state between calls.
 */
#include "platform/ui/Panels.h"

#include "platform/notify/NotificationCenter.h"
#include "platform/runtime/SharedService.h"
#include "platform/ui/ApplicationNotifications.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QPointer>

namespace {

// Joins the extensions into one filter entry, so a file matching any of them is shown: keylooms
// and plist give "*.keylooms *.plist". No extensions give an empty string, which the callers take
// as no filter at all.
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
    return extensions.contains(QStringLiteral("app"));
}

// Adding the widget to the dialog's grid makes the dialog its parent, which releaseAccessory must
// undo before the dialog is destroyed.
void addAccessory(QFileDialog *dialog, QWidget *accessory)
{
    if (!accessory)
        return;
    // The row index equals the present row count, so the accessory lands in a new row below the
    // rest: with 4 rows (0 to 3) it takes row 4, across all columns.
    if (auto *grid = qobject_cast<QGridLayout *>(dialog->layout()))
        grid->addWidget(accessory, grid->rowCount(), 0, 1, grid->columnCount());
    // releaseAccessory hides the widget explicitly, and a widget hidden that way stays hidden when
    // its parent shows, so a reused accessory needs this call.
    accessory->show();
}

// Takes the accessory out of the dialog, since a QWidget deletes its children. The parent check
// leaves alone a widget that was never placed in the grid or has been moved elsewhere meanwhile.
void releaseAccessory(QWidget *accessory, QFileDialog *dialog)
{
    if (accessory && accessory->parent() == dialog) {
        accessory->hide();
        accessory->setParent(nullptr);
    }
}

QFileDialog *makeOpenDialog(const OpenPanelOptions &options, QWidget *parent)
{
    auto *dialog = new QFileDialog(parent, options.title.isEmpty() ? options.message : options.title, options.directory);
    // Qt wants this option set before the dialog's other properties. The widget-based dialog is
    // also what gives addAccessory a grid layout to extend.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // Folder mode gets no name filter. For bundles, chosenPaths checks the extensions after the
    // choice instead.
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
    return dialog;
}

// Turns an accepted dialog into the panel's answer. When nothing survives the extension check the
// result is nullopt, the same as a cancel, so callers never receive an empty list.
std::optional<QStringList> chosenPaths(QFileDialog *dialog, const OpenPanelOptions &options)
{
    QStringList paths = dialog->selectedFiles();
    // With only "app" allowed, /Applications/Foo.app has the suffix "app" and stays, while
    // /Applications/Utilities has none and is dropped. When folders may be chosen in their own
    // right, nothing is dropped.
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
    auto *dialog = new QFileDialog(parent, options.title.isEmpty() ? options.message : options.title, options.directory);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    // ReadOnly takes away the dialog's means of creating folders, hence the negation.
    dialog->setOption(QFileDialog::ReadOnly, !options.canCreateDirectories);
    if (const QString filter = nameFilter(options.allowedFileExtensions); !filter.isEmpty())
        dialog->setNameFilter(filter);
    // The first extension completes a name typed without one: with keylooms first, "board" becomes
    // "board.keylooms".
    if (!options.allowedFileExtensions.isEmpty())
        dialog->setDefaultSuffix(options.allowedFileExtensions.first());
    if (!options.nameFieldStringValue.isEmpty())
        dialog->selectFile(options.nameFieldStringValue);
    if (!options.prompt.isEmpty())
        dialog->setLabelText(QFileDialog::Accept, options.prompt);
    addAccessory(dialog, options.accessoryView);
    return dialog;
}

class FileDialogPanelPresenter : public PanelPresenter
{
public:
    std::optional<QStringList> runOpenPanel(const OpenPanelOptions &options) override
    {
        QFileDialog *dialog = makeOpenDialog(options, nullptr);
        std::optional<QStringList> result;
        // exec runs a nested event loop until the user is done, so other events of the program are
        // handled during this call. The paths have to be read before the dialog is deleted below.
        if (dialog->exec() == QDialog::Accepted)
            result = chosenPaths(dialog, options);
        releaseAccessory(options.accessoryView, dialog);
        delete dialog;
        return result;
    }

    void beginOpenPanel(const OpenPanelOptions &options, QWidget *window, OpenCompletion completion) override
    {
        // The sheet belongs to the top-level window even when the caller passes an inner widget.
        // Without a window, the panel blocks the whole application instead.
        QFileDialog *dialog = makeOpenDialog(options, window ? window->window() : nullptr);
        dialog->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
        // The accessory may be destroyed while the sheet is up. The QPointer then reads as null,
        // and releaseAccessory does nothing.
        QPointer<QWidget> accessory = options.accessoryView;
        // The options are captured by copy because the caller's object may be gone by the time the
        // dialog finishes.
        QObject::connect(dialog, &QDialog::finished, dialog, [dialog, options, accessory, completion](int result) {
            std::optional<QStringList> paths;
            if (result == QDialog::Accepted)
                paths = chosenPaths(dialog, options);
            releaseAccessory(accessory, dialog);
            // The dialog is still emitting finished, so it can't be deleted here directly. The
            // completion runs after the accessory is released, so it may open another panel with
            // the same accessory.
            dialog->deleteLater();
            if (completion)
                completion(paths);
        });
        // Posted before the dialog opens, so observers hear of the sheet ahead of its appearance.
        // A panel without a window posts nothing.
        if (window)
            NotificationCenter::defaultCenter().post(ApplicationNotifications::WindowWillBeginSheetNotification, window->window());
        dialog->open();
    }

    std::optional<QString> runSavePanel(const SavePanelOptions &options) override
    {
        QFileDialog *dialog = makeSaveDialog(options, nullptr);
        std::optional<QString> result;
        // An accepted dialog with no file selected also leaves the result at nullopt.
        if (dialog->exec() == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
            result = dialog->selectedFiles().constFirst();
        releaseAccessory(options.accessoryView, dialog);
        delete dialog;
        return result;
    }

    void beginSavePanel(const SavePanelOptions &options, QWidget *window, SaveCompletion completion) override
    {
        QFileDialog *dialog = makeSaveDialog(options, window ? window->window() : nullptr);
        dialog->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
        QPointer<QWidget> accessory = options.accessoryView;
        // Follows the same order as the open sheet: read the path, release the accessory, schedule
        // deletion, then call the completion.
        QObject::connect(dialog, &QDialog::finished, dialog, [dialog, accessory, completion](int result) {
            std::optional<QString> path;
            if (result == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
                path = dialog->selectedFiles().constFirst();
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

PanelPresenter &PanelPresenter::shared()
{
    return SharedService<PanelPresenter>::get();
}

// The concrete presenter is local to this source file, so other code obtains one through this
// factory.
std::shared_ptr<PanelPresenter> PanelPresenter::makeDefaultService()
{
    return std::make_shared<FileDialogPanelPresenter>();
}
