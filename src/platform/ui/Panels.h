#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

// Panels of one kind of document start in the folder last used for that kind, kept in
// the program's own user defaults under the kind's key so that it outlasts the process.
namespace PanelDirectory {
inline const QString Backups = QStringLiteral("lastBackupsFolder");
inline const QString Requests = QStringLiteral("lastRequestsFolder");
inline const QString Applications = QStringLiteral("lastApplicationsFolder");

// The last folder of the kind while it still is a folder, else fallback when it is one,
// else ~/Documents when it exists, else the home folder. An empty kind remembers nothing.
QString startingDirectory(const QString &kind, const QString &fallback = QString());
// Notes the folder that holds a chosen path as the kind's last folder.
void rememberChosenPath(const QString &kind, const QString &path);
} // namespace PanelDirectory

// What an open panel offers. Allowed extensions are file-name extensions without the dot
// ("keylooms", "app"); application bundles are folders, so choosing "app" needs
// canChooseDirectories or treats bundles as files, as the default presenter does.
struct OpenPanelOptions
{
    QString title;
    QString message;
    QString prompt;
    QString directory; // where to start when no folder of directoryKind is remembered
    QString directoryKind; // a PanelDirectory key, or empty
    QStringList allowedFileExtensions;
    bool canChooseFiles = true;
    bool canChooseDirectories = false;
    bool allowsMultipleSelection = false;
    QWidget *accessoryView = nullptr; // borrowed while the panel is up
};

struct SavePanelOptions
{
    QString title;
    QString message;
    QString prompt;
    QString directory; // where to start when no folder of directoryKind is remembered
    QString directoryKind; // a PanelDirectory key, or empty
    QString nameFieldStringValue;
    QStringList allowedFileExtensions;
    bool canCreateDirectories = true;
    QWidget *accessoryView = nullptr; // borrowed while the panel is up
};

// Shows open and save panels. Nullopt means the user cancelled. Sheet forms call their
// completion later on the main thread, never inside the call. Tests install a scripted
// presenter with ScopedOverride<PanelPresenter>.
class PanelPresenter
{
public:
    using OpenCompletion = std::function<void(std::optional<QStringList> paths)>;
    using SaveCompletion = std::function<void(std::optional<QString> path)>;

    virtual ~PanelPresenter() = default;

    virtual std::optional<QStringList> runOpenPanel(const OpenPanelOptions &options) = 0;
    virtual void beginOpenPanel(const OpenPanelOptions &options, QWidget *window, OpenCompletion completion) = 0;
    virtual std::optional<QString> runSavePanel(const SavePanelOptions &options) = 0;
    virtual void beginSavePanel(const SavePanelOptions &options, QWidget *window, SaveCompletion completion) = 0;

    static PanelPresenter &shared();
    static std::shared_ptr<PanelPresenter> makeDefaultService();
};
