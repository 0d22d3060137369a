#pragma once

#include "shared/KLXShellNotifications.h"

#include "editor/core/KLXApplicationListModel.h"
#include "editor/core/KLXMenuTreeLoader.h"
#include "editor/core/KLXShortcutsTableModel.h"
#include "editor/views/KLXShortcutsTableDelegate.h"
#include "editor/views/KLXTitleTextFieldDelegate.h"
#include "frameworks/recorder/ShortcutRecorder.h"
#include "platform/notify/Notification.h"
#include "platform/plist/PropertyList.h"
#include "platform/runtime/Scheduler.h"
#include "platform/ui/ResponderChain.h"
#include "store/KLXAplication.h"
#include "store/KLXKeyloom.h"
#include "store/KLXMenuItem.h"

#include <QItemSelectionModel>
#include <QPointer>
#include <QVariantMap>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QSplitter;
class QTableView;
class QToolButton;
class Bundle;
class KLXMenuIndex;
class KLXShortcutImportItem;
class KLXShortcutView;
class KLXTitleTextField;
class KLXTitleTextFieldEditor;

// Edits the keyboard shortcuts of one application at a time: the sidebar of applications
// on the left decides which one, the table on the right shows its rows (or a centred
// placeholder text when none or several applications are selected), and the editor
// loads, validates and saves those rows and handles the commands that reach it along
// the responder chain (one table of actions, see actions()). The menu tree of the edited
// application comes from a KLXMenuTreeLoader; the backup, import and request commands
// are implemented with the backup code.
//
// A plain QWidget: a window takes it as its central widget. Main thread only.
class KLXShortcutsViewController : public QWidget,
                                   public Responder,
                                   public KLXShortcutsTableClient,
                                   public ShortcutRecorderDelegate,
                                   public KLXTitleTextFieldDelegate
{
    Q_OBJECT
    Q_INTERFACES(ShortcutRecorderDelegate KLXTitleTextFieldDelegate)
public:
    using ApplicationPointer = std::shared_ptr<KLXAplication>;
    using Applications = QList<ApplicationPointer>;
    using KeyloomPointer = std::shared_ptr<KLXKeyloom>;
    using Keylooms = QList<KeyloomPointer>;
    using MenuItems = KLXMenuItem::Items;

    // The shell's two document notifications (default centre, any object).
    static inline const QString KeyloomRequestNotificationName = ::KeyloomRequestNotificationName;
    static inline const QString KeyloomBackupImportNotificationName = ::KeyloomBackupImportNotificationName;

    // Action names as menu items and the responder chain carry them.
    static inline const QString SelectApplicationAction = QStringLiteral("selectApplication:");
    static inline const QString CopyAction = QStringLiteral("copy:");
    static inline const QString PasteAction = QStringLiteral("paste:");
    static inline const QString ImportAction = QStringLiteral("import:");
    static inline const QString ExportAllAction = QStringLiteral("exportAll:");
    static inline const QString ExportSelectedAction = QStringLiteral("exportSelected:");
    static inline const QString CreateRequestAction = QStringLiteral("createRequest:");
    static inline const QString AddShortcutAction = QStringLiteral("addShortcutAction:");
    static inline const QString RemoveShortcutAction = QStringLiteral("removeShortcutAction:");
    static inline const QString SelectOtherApplicationAction = QStringLiteral("selectOtherApplication:");
    static inline const QString ShowWarningMessageAction = QStringLiteral("showWarningMessage:");
    // The Edit menu's Delete: removes the selected rows, as "−" does.
    static inline const QString DeleteAction = QStringLiteral("delete:");

    // The delay of a menu read after the last request, the retry interval after the edited
    // application launched, and the number of retry steps.
    static constexpr std::chrono::milliseconds MenuLoadDelay = KLXMenuTreeLoader::LoadDelay;
    static constexpr std::chrono::milliseconds MenuRetryInterval = KLXMenuTreeLoader::RetryInterval;
    static constexpr int MenuRetryLimit = KLXMenuTreeLoader::RetryLimit;
    // Pasted rows beyond these bounds are dropped.
    static constexpr qsizetype MaximumPastedRows = 5000;
    static constexpr qsizetype MaximumPastedTitleLength = 16384;
    static constexpr qsizetype MaximumPastedKeyEquivalentLength = 256;

    // The scheduler (none: the main one when the editor is made) times the delayed menu
    // reads, the retries and the dates written into backups and requests.
    explicit KLXShortcutsViewController(QWidget *parent = nullptr, Scheduler *scheduler = nullptr);
    ~KLXShortcutsViewController() override;

    // ---- Properties -------------------------------------------------------------------
    // The sidebar rows (`applicationsArrayController`): a list model over `applications`
    // with its selection model, which is the sidebar selection.
    KLXApplicationListModel *applicationsArrayController() const { return m_applicationsModel; }
    QItemSelectionModel *applicationsSelectionModel() const { return m_applicationsSelection; }
    // The shortcuts rows (`keyloomsArrayController`): a two-column model over `keylooms`
    // with its selection model.
    KLXShortcutsTableModel *keyloomsArrayController() const { return m_keyloomsModel; }
    QItemSelectionModel *keyloomsSelectionModel() const { return m_keyloomsSelection; }
    QTableView *applicationsTableView() const { return m_applicationsTableView; }
    QTableView *keyloomsTableView() const { return m_keyloomsTableView; }
    // The sidebar table's delegate object, when one is installed.
    QObject *applicationsSourceListController() const { return m_applicationsSourceListController; }
    void setApplicationsSourceListController(QObject *controller) { m_applicationsSourceListController = controller; }
    QLabel *detailPlaceholderTextField() const { return m_detailPlaceholderTextField; }
    // The scroll area of the shortcuts table, hidden while the placeholder shows.
    QWidget *keyloomsScrollView() const;

    const Applications &applications() const { return m_applications; }
    void setApplications(const Applications &applications);
    ApplicationPointer allApplicationsApplication() const { return m_allApplicationsApplication; }
    ApplicationPointer separatorApplication() const { return m_separatorApplication; }
    ApplicationPointer application() const { return m_application; }
    ApplicationPointer lastSelectedSidebarApplication() const { return m_lastSelectedSidebarApplication.lock(); }
    bool showsShortcutDetails() const { return m_showsShortcutDetails; }

    const PropertyList &userKeyEquivalents() const { return m_userKeyEquivalents; }
    void setUserKeyEquivalents(const PropertyList &userKeyEquivalents) { m_userKeyEquivalents = userKeyEquivalents; }
    // None (nullopt) while no application is edited.
    const std::optional<Keylooms> &keylooms() const { return m_keylooms; }
    // Stores the rows, then validateShortcuts(), then updateCanPaste().
    void setKeylooms(const std::optional<Keylooms> &keylooms);

    bool isAutocompleting() const { return m_isAutocompleting; }
    void setIsAutocompleting(bool autocompleting) { m_isAutocompleting = autocompleting; }
    bool didPressBackspaceKey() const { return m_didPressBackspaceKey; }
    void setDidPressBackspaceKey(bool pressed) { m_didPressBackspaceKey = pressed; }

    // The edited application's menu tree (the loader's); none (nullopt) while it is not
    // loaded.
    const std::optional<MenuItems> &topLevelMenuItems() const { return m_topLevelMenuItems; }
    void setTopLevelMenuItems(const std::optional<MenuItems> &items) { m_menuTreeLoader.setTopLevelMenuItems(items); }
    const std::optional<MenuItems> &allMenuItems() const { return m_allMenuItems; }
    void setAllMenuItems(const std::optional<MenuItems> &items) { m_menuTreeLoader.setAllMenuItems(items); }
    const std::optional<MenuItems> &nodeMenuItems() const { return m_nodeMenuItems; }
    void setNodeMenuItems(const std::optional<MenuItems> &items) { m_menuTreeLoader.setNodeMenuItems(items); }
    const std::optional<MenuItems> &leafMenuItems() const { return m_leafMenuItems; }
    void setLeafMenuItems(const std::optional<MenuItems> &items) { m_menuTreeLoader.setLeafMenuItems(items); }
    KLXMenuTreeLoader &menuTreeLoader() { return m_menuTreeLoader; }

    bool needsSaving() const { return m_needsSaving; }
    void setNeedsSaving(bool needsSaving) { m_needsSaving = needsSaving; }
    quint64 validationRequest() const;

    bool canExportAll() const { return m_canExportAll; }
    bool canExportSelected() const { return m_canExportSelected; }
    bool canCopy() const { return m_canCopy; }
    bool canPaste() const { return m_canPaste; }
    quint64 pasteBoardChangeCount() const { return m_pasteBoardChangeCount; }

    bool didRequestAccessibility() const { return m_didRequestAccessibility; }
    void setDidRequestAccessibility(bool requested) { m_didRequestAccessibility = requested; }
    ApplicationPointer lastCheckedApplication() const { return m_lastCheckedApplication.lock(); }
    void setLastCheckedApplication(const ApplicationPointer &application) { m_lastCheckedApplication = application; }
    const QVariantMap &request() const { return m_request; }
    void setRequest(const QVariantMap &request) { m_request = request; }
    QWidget *currentShortcutRecorder() const { return m_currentShortcutRecorder; }
    void setCurrentShortcutRecorder(QWidget *recorder) { m_currentShortcutRecorder = recorder; }

    // ---- View life cycle ------------------------------------------------------------
    // viewDidLoad runs in the constructor; viewDidAppear/viewWillDisappear follow the
    // widget's show and hide events.
    bool isViewLoaded() const { return m_viewLoaded; }

    // ---- Sidebar list ---------------------------------------------------------------
    void loadStaticApplicationss();
    void loadApplications();
    static QString localizedNameForApplicationBundle(const Bundle &bundle);
    static QIcon iconForApplicationBundle(const Bundle &bundle);
    void selectApplicationWithPath(const QString &path);
    void selectOtherApplication(QObject *sender = nullptr);

    // ---- Selection --------------------------------------------------------------------
    void updateApplicationSelectionFromSidebar();
    static Applications selectableApplicationsFromApplications(const Applications &applications);
    ApplicationPointer fallbackSelectedApplication() const;
    void clearApplicationDetailForSelectionCount(quint64 count);
    // A null record means the All Applications row. A record not listed yet is added.
    void setApplication(const ApplicationPointer &application);
    // The records selected in the sidebar, in row order (`selectedObjects`).
    Applications selectedSidebarApplications() const;
    void setSelectedSidebarApplications(const Applications &applications);
    void selectApplication(QObject *sender = nullptr);

    // Whether an action is enabled; representedObject is the menu item's
    // (QVariant::fromValue(std::shared_ptr<KLXAplication>) for an application record).
    // An action the editor does not handle is enabled.
    bool validateMenuItem(const QString &action, const QVariant &representedObject = QVariant()) const;

    // Responder: the commands of actions().
    bool respondsToAction(const QString &action) const override;
    void performAction(const QString &action, QObject *sender = nullptr) override;
    bool validateAction(const QString &action) const override;

    // ---- Menu tree --------------------------------------------------------------------
    void loadApplicationMenuItems();
    void _loadApplicationMenuItems() { _loadApplicationMenuItems(false); }
    void _loadApplicationMenuItems(bool synchronous);
    void workspaceDidLaunchApplicationNotification(const Notification &notification);
    void workspaceDidActivateApplicationNotification(const Notification &notification);

    // ---- Rows -------------------------------------------------------------------------
    void loadKeylooms();
    void validateShortcuts();
    void saveApplicationShortcuts();
    // Rows edited in place (title, key equivalent): the table repaints them and the
    // actions are enabled anew.
    void keyloomsDidChange(const QList<const KLXKeyloom *> &keylooms);

    // ---- Copy, paste, adding, removing, the detail pane ----------------------------------
    void installDetailPlaceholder();
    void updateDetailVisibilityForSelectionCount(quint64 count);
    void windowDidUpdate(const Notification &notification);
    void updateCanPaste();
    void copy(QObject *sender = nullptr);
    void paste(QObject *sender = nullptr);
    void addShortcutAction(QObject *sender = nullptr);
    void removeShortcutAction(QObject *sender = nullptr);
    void showWarningMessage(QObject *sender = nullptr);
    // The rows selected in the shortcuts table, in table order (`selectedObjects`).
    Keylooms selectedKeylooms() const;

    // ---- Notifications ----------------------------------------------------------------
    void applicationDidBecomeActiveNotification(const Notification &notification);
    void applicationWillResignActiveNotification(const Notification &notification);
    void applicationWillTerminateNotification(const Notification &notification);
    // Requests and backup imports arrive here; the operations behind them are the
    // backup and request features'.
    void keyloomRequestNotification(const Notification &notification);
    void keyloomBackupImportNotification(const Notification &notification);
    void processRequest();
    void importPendingShortcutBackup();

    // Whether there is something to export, for validateMenuItem.
    bool hasExportableShortcuts() const;
    bool hasExportableSelectedSidebarApplications() const;

    // ---- Backups and requests: the export, import and request flows do the work --------
    void exportAll(QObject *sender = nullptr);
    void exportSelected(QObject *sender = nullptr);
    void exportPreferringSelectedApplications(bool preferSelected);
    void selectExportScope(QObject *sender = nullptr);
    // A backup of every exportable application after asking only for a file name.
    void exportBackupOfCurrentShortcuts();
    PropertyList::Dictionary shortcutBackupRootDictionary() const;
    // Domain -> stored dictionary; the names go into header under "applicationNames".
    PropertyList::Dictionary shortcutBackupDictionaryForApplications(
        const Applications &applications, PropertyList::Dictionary &header) const;
    void presentEmptyExportAlert();
    Applications exportableApplications() const;
    Applications exportableSelectedSidebarApplicationsFromApplications(const Applications &applications) const;
    static QString domainForApplication(const KLXAplication *application);
    ApplicationPointer applicationForDomain(
        const QString &domain, const QString &localizedName, bool includeUnavailable) const;

    void import(QObject *sender = nullptr);
    void importShortcutBackupAtURL(const QString &path);
    void presentImportSelectionForShortcuts(
        const PropertyList::Dictionary &shortcuts, const PropertyList &applicationNames);
    void importShortcuts(
        const PropertyList::Dictionary &shortcuts, const QList<std::shared_ptr<KLXShortcutImportItem>> &items);
    int presentImportConflictForApplication(
        const KLXAplication &application, const QString &title, const QString &existing, const QString &imported);
    void presentImportSummaryWithApplicationCount(quint64 applications, quint64 added, quint64 updated,
        quint64 skipped, quint64 removed, quint64 unavailable, const QStringList &failedApplications);

    void createRequest(QObject *sender = nullptr);
    // Writes a request file for the row, asking where.
    void request(const KeyloomPointer &row);

    // ---- Shortcuts table, title field, recorder (the table's source file) --------------
    // Full Disk Access granted; when not, an alert offers the instructions first.
    bool checkFullDiskAccess();
    // The row at that index of the table, or null.
    KeyloomPointer itemAtRow(int row) const override;

    // The cells: a title field with this controller as its delegate, or the row's
    // recorder, prepared.
    QWidget *tableViewViewForTableColumnRow(
        KLXShortcutsTableDelegate *table, const QString &identifier, int row, QWidget *parent) override;
    // The cell view's recorder set up for the row (null for another kind of view): the
    // row's key combination, this controller as delegate, and a value-change callback
    // that holds the row and its index.
    KLXShortcutView *prepareShortcutsViewTableCellView(QWidget *cellView, int row);
    KLXShortcutsTableDelegate *keyloomsTableDelegate() const { return m_keyloomsTableDelegate; }

    // The recorder asks before it records: it becomes the current recorder, and records
    // only with Full Disk Access.
    bool shortcutRecorderShouldBeginRecording(ShortcutRecorder *recorder) override;

    // Completion of the title field from the edited application's menu tree: the
    // candidates for the partial range of text, or none.
    std::optional<QStringList> completionsForString(const QString &text, KLXTextRange range) const;
    // The menu item at a path in display or stored form, and the one leaf of a title.
    KLXMenuItem::ConstPointer menuItemMatchingFullDisplayTitle(const QString &path) const;
    KLXMenuItem::ConstPointer leafMenuItemMatchingTitle(const QString &title) const;

    // The title field's delegate.
    std::optional<QStringList> controlTextViewCompletions(
        KLXTitleTextField *field, KLXTitleTextFieldEditor *editor, KLXTextRange range, int *index) override;
    void controlTextDidChange(KLXTitleTextField *field, KLXTitleTextFieldEditor *editor) override;
    bool controlTextViewDoCommandBySelector(
        KLXTitleTextField *field, KLXTitleTextFieldEditor *editor, KLXTextCommand command) override;
    void controlTextDidEndEditing(KLXTitleTextField *field) override;
    bool textFieldCanEdit(KLXTitleTextField *field) override;
    bool textFieldShouldSelect(KLXTitleTextField *field) override;
    QString textFieldFinalCompletionForCompletion(
        KLXTitleTextField *field, const QString &completion, KLXTextRange range, KLXTextMovement movement) override;
    void textFieldDidInsertCompletion(
        KLXTitleTextField *field, const QString &completion, KLXTitleTextFieldEditor *editor) override;
    // ---- end of the table's section ----------------------------------------------------

signals:
    // Any of the observable flags (showsShortcutDetails, canExportAll, canExportSelected,
    // canCopy, canPaste) changed.
    void stateChanged();
    // The edited application changed (also to none).
    void applicationChanged();
    // `keylooms` was replaced.
    void keyloomsChanged();
    // The edited application's menu tree was published or cleared.
    void menuItemsChanged();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    struct Shared;
    // The export, import and request flows and the editor as they see it.
    struct DocumentFlows;
    DocumentFlows &documentFlows() const;

    void viewDidLoad();
    void viewWillAppear();
    void viewDidAppear();
    void viewWillDisappear();
    // One command: what it does and, when it is not always enabled, when it is.
    struct Action
    {
        std::function<void(KLXShortcutsViewController &, QObject *)> perform;
        std::function<bool(const KLXShortcutsViewController &, const QVariant &)> validate;
    };
    static const QHash<QString, Action> &actions();

    void buildView();
    void registerNotifications();
    void scrollSidebarToTop();

    void observeApplicationSelection();
    void observeShortcuts();
    void observeShortcutsSelection();

    void applyValidationResult(
        quint64 generation, const std::optional<Keylooms> &rows, const QList<QString> &warnings);
    bool isEditingRow(int row) const;
    // Rows are shown and Full Disk Access is granted (asked for when it is not).
    bool mayEditRows();
    void setCanPaste(bool canPaste);
    void setFlag(bool &flag, bool value);
    void noteEditedApplication();
    // Where the sidebar's "Other…" choice was no application: says so, by name.
    void presentNotAnApplicationAlert(const QString &path);

    Scheduler &m_scheduler;
    std::shared_ptr<Shared> m_shared;
    KLXMenuTreeLoader m_menuTreeLoader;
    // The loader's tree, under the names the table and request code read.
    const std::optional<MenuItems> &m_topLevelMenuItems;
    const std::optional<MenuItems> &m_allMenuItems;
    const std::optional<MenuItems> &m_nodeMenuItems;
    const std::optional<MenuItems> &m_leafMenuItems;

    KLXApplicationListModel *m_applicationsModel = nullptr;
    QItemSelectionModel *m_applicationsSelection = nullptr;
    KLXShortcutsTableModel *m_keyloomsModel = nullptr;
    QItemSelectionModel *m_keyloomsSelection = nullptr;
    QTableView *m_applicationsTableView = nullptr;
    QTableView *m_keyloomsTableView = nullptr;
    QPointer<QObject> m_applicationsSourceListController;
    QLabel *m_detailPlaceholderTextField = nullptr;
    QWidget *m_detailPane = nullptr;
    QWidget *m_keyloomsPane = nullptr;
    QSplitter *m_splitter = nullptr;

    Applications m_applications;
    ApplicationPointer m_allApplicationsApplication;
    ApplicationPointer m_separatorApplication;
    ApplicationPointer m_application;
    std::weak_ptr<KLXAplication> m_lastSelectedSidebarApplication;
    bool m_showsShortcutDetails = false;
    PropertyList m_userKeyEquivalents;
    std::optional<Keylooms> m_keylooms;
    bool m_isAutocompleting = false;
    bool m_didPressBackspaceKey = false;
    bool m_needsSaving = false;
    bool m_canExportAll = false;
    bool m_canExportSelected = false;
    bool m_canCopy = false;
    bool m_canPaste = false;
    quint64 m_pasteBoardChangeCount = 0;
    bool m_didRequestAccessibility = false;
    std::weak_ptr<KLXAplication> m_lastCheckedApplication;
    QVariantMap m_request;
    QPointer<QWidget> m_currentShortcutRecorder;

    bool m_viewLoaded = false;
    bool m_appeared = false;
    // The sidebar is rebuilt on activation only after time spent inactive: the first
    // activation follows the build of viewDidLoad at once.
    bool m_hasResignedActive = false;
    int m_selectionDepth = 0;
    QPointer<QWidget> m_observedWindow;

    // The shortcuts table's own state.
    void installShortcutsTableViews();
    const KLXMenuIndex &menuIndex() const;
    KLXShortcutsTableDelegate *m_keyloomsTableDelegate = nullptr;
    mutable std::shared_ptr<const KLXMenuIndex> m_menuIndex;
    mutable const void *m_menuIndexTop = nullptr;
    mutable qsizetype m_menuIndexTopCount = 0;
    mutable const void *m_menuIndexLeaves = nullptr;
    mutable qsizetype m_menuIndexLeafCount = 0;

    // Made on first use; shared ownership so that the header needs no complete type.
    mutable std::shared_ptr<DocumentFlows> m_documentFlows;
};
