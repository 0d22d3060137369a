#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

// What an open panel offers. Allowed extensions are file-name extensions without the dot
// ("keylooms", "app"); application bundles are folders, so choosing "app" needs
// canChooseDirectories or treats bundles as files, as the default presenter does.
struct OpenPanelOptions
{
    QString title;
    QString message;
    QString prompt;
    QString directory;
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
    QString directory;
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
