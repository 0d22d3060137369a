#pragma once

#include "store/KLXAplication.h"
#include "store/KLXKeyloom.h"
#include "store/KLXMenuItem.h"

#include <QIcon>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class Bundle;
class QWidget;

// The editor as the export, import and request flows see it: the sidebar's records and
// selection, the edited application and its rows, its menu tree, and the few moves a
// request makes in the table. The editor controller implements it and keeps its widgets
// to itself. Main thread only.
class KLXShortcutFlowEditor
{
public:
    using ApplicationPointer = std::shared_ptr<KLXAplication>;
    using Applications = QList<ApplicationPointer>;
    using KeyloomPointer = std::shared_ptr<KLXKeyloom>;
    using Keylooms = QList<KeyloomPointer>;
    using MenuItems = KLXMenuItem::Items;

    virtual ~KLXShortcutFlowEditor() = default;

    // The window that sheets and panels attach to.
    virtual QWidget *sheetWindow() const = 0;

    // The sidebar's records in order, the All Applications record, and the records
    // selected in the sidebar in row order.
    virtual const Applications &sidebarApplications() const = 0;
    virtual ApplicationPointer allApplicationsRecord() const = 0;
    virtual Applications selectedSidebarApplications() const = 0;
    // A bundle's name and icon as the sidebar shows them; the icon of an application that
    // is not installed.
    virtual QString localizedNameForApplicationBundle(const Bundle &bundle) const = 0;
    virtual QIcon iconForApplicationBundle(const Bundle &bundle) const = 0;
    virtual QIcon genericApplicationIcon() const = 0;

    // True with Full Disk Access; without it the editor shows its permission alert.
    virtual bool checkFullDiskAccess() = 0;
    // After an import has saved the applications of these domains: the sidebar reloaded,
    // and the edited application's rows read again and validated; when the import saved
    // the edited application, its rows are rebuilt from the store whatever they were.
    virtual void reloadStoredShortcuts(const QStringList &savedDomains) = 0;

    // The edited application (null while none) and making a record the edited one.
    virtual ApplicationPointer editedApplication() const = 0;
    virtual void editApplication(const ApplicationPointer &application) = 0;
    // Selects, and adds when missing, the application bundle at a path.
    virtual void selectApplicationWithPath(const QString &path) = 0;

    // The edited application's rows (none while no application is edited), replacing
    // them, and starting a validation pass.
    virtual std::optional<Keylooms> rows() const = 0;
    virtual void setRows(const Keylooms &rows) = 0;
    virtual void validateRows() = 0;

    // The edited application's menu tree: read now unless it is loaded, and looked up.
    virtual void loadMenuTreeNow() = 0;
    virtual std::optional<MenuItems> allMenuItems() const = 0;
    virtual KLXMenuItem::ConstPointer leafMenuItemMatchingTitle(const QString &title) const = 0;
    virtual KLXMenuItem::ConstPointer menuItemMatchingFullDisplayTitle(const QString &path) const = 0;

    // The table: select one row alone; end every recording and take the window's focus
    // away; start recording a combination in a row, or editing its title.
    virtual void selectOnlyRow(int row) = 0;
    virtual void stopEditing() = 0;
    virtual void startRecordingRow(int row) = 0;
    virtual void editTitleOfRow(int row) = 0;
};
