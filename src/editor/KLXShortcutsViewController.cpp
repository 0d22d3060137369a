// The class as a whole: construction and view life cycle, activation and quitting,
// following the sidebar selection and making an application the edited one.
#include "editor/KLXShortcutsViewController.h"

#include "editor/views/KLXShortcutsTableView.h"
#include "editor/views/KLXSourceListTableView.h"

#include "editor/KLXShortcutsViewControllerShared.h"
#include "editor/core/KLXApplicationList.h"
#include "editor/core/KLXSidebarRules.h"
#include "frameworks/permora/PermoraRequestStatusCenter.h"
#include "platform/bundle/Localized.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/ui/ResponderChain.h"
#include "platform/ui/ApplicationNotifications.h"
#include "platform/workspace/WorkspaceNotifications.h"

#include <QAction>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QShowEvent>
#include <QSplitter>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// Depth at which a selection change that keeps coming back is cut off.
constexpr int MaximumSelectionDepth = 4;

bool hasText(const QString &string)
{
    return !string.isEmpty();
}
} // namespace

namespace {
bool mayReadMenuBars()
{
    return PermoraRequestStatusCenter::sharedRequestStatusCenter()->privacyAuthorizationStatusForIdentifier(
               PermoraPrivacyAssistive)
        == PermoraStatusGranted;
}
} // namespace

KLXShortcutsViewController::KLXShortcutsViewController(QWidget *parent, Scheduler *scheduler)
    : QWidget(parent)
    , m_scheduler(Scheduler::given(scheduler))
    , m_shared(std::make_shared<Shared>())
    , m_menuTreeLoader(mayReadMenuBars, &m_scheduler)
    , m_topLevelMenuItems(m_menuTreeLoader.topLevelMenuItems())
    , m_allMenuItems(m_menuTreeLoader.allMenuItems())
    , m_nodeMenuItems(m_menuTreeLoader.nodeMenuItems())
    , m_leafMenuItems(m_menuTreeLoader.leafMenuItems())
{
    m_shared->controller = this;
    setObjectName(QStringLiteral("KLXShortcutsViewController"));
    connect(&m_menuTreeLoader, &KLXMenuTreeLoader::menuItemsChanged, this, [this] { emit menuItemsChanged(); });
    // The rows are checked against every tree published for them.
    connect(&m_menuTreeLoader, &KLXMenuTreeLoader::menuItemsPublished, this, [this] { validateShortcuts(); });

    // The shell's document notifications, first the request, then the backup import.
    NotificationCenter &center = NotificationCenter::defaultCenter();
    center.addObserver(this, KeyloomRequestNotificationName, nullptr,
        [this](const Notification &notification) { keyloomRequestNotification(notification); });
    center.addObserver(this, KeyloomBackupImportNotificationName, nullptr,
        [this](const Notification &notification) { keyloomBackupImportNotification(notification); });

    buildView();
    viewDidLoad();
}

KLXShortcutsViewController::~KLXShortcutsViewController()
{
    m_shared->alive = false;
    m_shared->controller = nullptr;
    NotificationCenter::defaultCenter().removeObservers(this);
    WorkspaceNotifications::notificationCenter().removeObservers(this);
    if (m_viewLoaded) {
        if (m_applicationsSelection)
            disconnect(m_applicationsSelection, nullptr, this, nullptr);
        if (m_keyloomsSelection)
            disconnect(m_keyloomsSelection, nullptr, this, nullptr);
        if (m_keyloomsModel)
            disconnect(m_keyloomsModel, nullptr, this, nullptr);
    }
}

// ---- View ---------------------------------------------------------------------------

void KLXShortcutsViewController::buildView()
{
    m_applicationsModel = new KLXApplicationListModel(this);
    m_applicationsSelection = new QItemSelectionModel(m_applicationsModel, this);
    m_keyloomsModel = new KLXShortcutsTableModel(this);
    m_keyloomsSelection = new QItemSelectionModel(m_keyloomsModel, this);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter->setChildrenCollapsible(false);
    layout->addWidget(m_splitter);

    // Sidebar: the application list and the button for any other application.
    auto *sidebar = new QWidget(m_splitter);
    sidebar->setObjectName(QStringLiteral("sidebar"));
    auto *sidebarLayout = new QVBoxLayout(sidebar);
    sidebarLayout->setContentsMargins(0, 0, 0, 6);
    sidebarLayout->setSpacing(6);
    m_applicationsTableView = new KLXSourceListTableView(sidebar);
    m_applicationsTableView->setObjectName(QStringLiteral("applicationsTableView"));
    m_applicationsTableView->setModel(m_applicationsModel);
    m_applicationsTableView->setSelectionModel(m_applicationsSelection);
    m_applicationsTableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_applicationsTableView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_applicationsTableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_applicationsTableView->setShowGrid(false);
    m_applicationsTableView->horizontalHeader()->hide();
    m_applicationsTableView->verticalHeader()->hide();
    m_applicationsTableView->setIconSize(QSize(18, 18));
    m_applicationsTableView->setFrameShape(QFrame::NoFrame);
    m_applicationsTableView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // No dragging out of the sidebar, locally or elsewhere.
    m_applicationsTableView->setDragEnabled(false);
    m_applicationsTableView->setDragDropMode(QAbstractItemView::NoDragDrop);
    sidebarLayout->addWidget(m_applicationsTableView, 1);
    auto *otherButton = new QToolButton(sidebar);
    otherButton->setObjectName(QStringLiteral("otherApplicationButton"));
    auto *sidebarButtons = new QHBoxLayout;
    sidebarButtons->setContentsMargins(6, 0, 6, 0);
    sidebarButtons->addWidget(otherButton);
    sidebarButtons->addStretch(1);
    sidebarLayout->addLayout(sidebarButtons);

    // Detail: the shortcuts table with its buttons, or the placeholder text.
    m_detailPane = new QWidget(m_splitter);
    m_detailPane->setObjectName(QStringLiteral("detailPane"));
    auto *detailLayout = new QGridLayout(m_detailPane);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    m_keyloomsPane = new QWidget(m_detailPane);
    m_keyloomsPane->setObjectName(QStringLiteral("keyloomsScrollView"));
    auto *keyloomsLayout = new QVBoxLayout(m_keyloomsPane);
    keyloomsLayout->setContentsMargins(0, 0, 0, 6);
    keyloomsLayout->setSpacing(6);
    m_keyloomsTableView = new KLXShortcutsTableView(m_keyloomsPane);
    m_keyloomsTableView->setObjectName(QStringLiteral("keyloomsTableView"));
    m_keyloomsTableView->setModel(m_keyloomsModel);
    m_keyloomsTableView->setSelectionModel(m_keyloomsSelection);
    m_keyloomsTableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_keyloomsTableView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_keyloomsTableView->setShowGrid(false);
    m_keyloomsTableView->setAlternatingRowColors(true);
    m_keyloomsTableView->verticalHeader()->hide();
    m_keyloomsTableView->horizontalHeader()->setStretchLastSection(true);
    m_keyloomsTableView->horizontalHeader()->setSectionResizeMode(
        KLXShortcutsTableModel::TitleColumn, QHeaderView::Stretch);
    m_keyloomsTableView->horizontalHeader()->setSectionResizeMode(
        KLXShortcutsTableModel::ShortcutColumn, QHeaderView::Interactive);
    m_keyloomsTableView->horizontalHeader()->resizeSection(KLXShortcutsTableModel::ShortcutColumn, 180);
    m_keyloomsTableView->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    keyloomsLayout->addWidget(m_keyloomsTableView, 1);
    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(6, 0, 6, 0);
    buttons->setSpacing(2);
    auto *addButton = new QToolButton(m_keyloomsPane);
    addButton->setObjectName(QStringLiteral("addShortcutButton"));
    auto *removeButton = new QToolButton(m_keyloomsPane);
    removeButton->setObjectName(QStringLiteral("removeShortcutButton"));
    buttons->addWidget(addButton);
    buttons->addWidget(removeButton);
    buttons->addStretch(1);
    keyloomsLayout->addLayout(buttons);
    detailLayout->addWidget(m_keyloomsPane, 0, 0);

    m_splitter->addWidget(sidebar);
    m_splitter->addWidget(m_detailPane);
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setSizes({ 220, 520 });

    // The buttons send their commands along the chain from where they sit, so they reach
    // this editor (or whatever responder a window puts in front of it).
    const struct
    {
        QToolButton *button;
        QString action;
        QString title;
        QString toolTip;
    } commands[] = {
        { otherButton, SelectOtherApplicationAction, KLLocalized(QStringLiteral("Other…")),
            KLLocalized(QStringLiteral("Choose another application")) },
        { addButton, AddShortcutAction, QStringLiteral("+"), KLLocalized(QStringLiteral("Add a shortcut")) },
        { removeButton, RemoveShortcutAction, QStringLiteral("−"),
            KLLocalized(QStringLiteral("Remove the selected shortcuts")) },
    };
    for (const auto &command : commands) {
        auto *item = new QAction(command.title, command.button);
        item->setObjectName(command.action);
        item->setToolTip(command.toolTip);
        ResponderChain::bindAction(item, command.action, command.button);
        command.button->setDefaultAction(item);
    }
    installShortcutsTableViews();
}

// Returns the whole pane, the table together with its add and remove buttons, so hiding it hides
// both.
QWidget *KLXShortcutsViewController::keyloomsScrollView() const
{
    return m_keyloomsPane;
}

void KLXShortcutsViewController::viewDidLoad()
{
    // The sidebar is one column that fills the table; several rows may be selected.
    m_applicationsTableView->horizontalHeader()->setStretchLastSection(true);

    loadStaticApplicationss();
    loadApplications();

    installDetailPlaceholder();
    updateDetailVisibilityForSelectionCount(1);

    // An empty sidebar selection falls back (updateApplicationSelectionFromSidebar).
    connect(m_applicationsSelection, &QItemSelectionModel::selectionChanged, this,
        [this] { observeApplicationSelection(); });
    connect(m_keyloomsModel, &QAbstractItemModel::rowsInserted, this, [this] { observeShortcuts(); });
    connect(m_keyloomsModel, &QAbstractItemModel::rowsRemoved, this, [this] { observeShortcuts(); });
    connect(m_keyloomsModel, &QAbstractItemModel::rowsMoved, this, [this] { observeShortcuts(); });
    connect(m_keyloomsModel, &QAbstractItemModel::modelReset, this, [this] { observeShortcuts(); });
    // A title or key edited in place changes what can be exported, copied and requested.
    connect(m_keyloomsModel, &QAbstractItemModel::dataChanged, this, [this] {
        observeShortcuts();
        observeShortcutsSelection();
    });
    connect(m_keyloomsSelection, &QItemSelectionModel::selectionChanged, this,
        [this] { observeShortcutsSelection(); });

    m_viewLoaded = true;
    setApplication(m_allApplicationsApplication);
    registerNotifications();
    processRequest();
    ResponderChain::revalidate();
}

// The observers are spread over two centers, the default one and that of the workspace, and the
// destructor has to clear both. They are added after the first load, so no reload can interrupt
// the setup.
void KLXShortcutsViewController::registerNotifications()
{
    ApplicationNotifications::install();
    NotificationCenter &center = NotificationCenter::defaultCenter();
    center.addObserver(this, ApplicationNotifications::DidBecomeActiveNotification, nullptr,
        [this](const Notification &notification) { applicationDidBecomeActiveNotification(notification); });
    center.addObserver(this, ApplicationNotifications::WillResignActiveNotification, nullptr,
        [this](const Notification &notification) { applicationWillResignActiveNotification(notification); });
    center.addObserver(this, ApplicationNotifications::WillTerminateNotification, nullptr,
        [this](const Notification &notification) { applicationWillTerminateNotification(notification); });
    NotificationCenter &workspaceCenter = WorkspaceNotifications::notificationCenter();
    workspaceCenter.addObserver(this, WorkspaceNotifications::DidLaunchApplicationNotification, nullptr,
        [this](const Notification &notification) { workspaceDidLaunchApplicationNotification(notification); });
    workspaceCenter.addObserver(this, WorkspaceNotifications::DidActivateApplicationNotification, nullptr,
        [this](const Notification &notification) { workspaceDidActivateApplicationNotification(notification); });
}

void KLXShortcutsViewController::scrollSidebarToTop()
{
    m_applicationsTableView->verticalScrollBar()->setValue(0);
    m_applicationsTableView->horizontalScrollBar()->setValue(0);
}

void KLXShortcutsViewController::showEvent(QShowEvent *event)
{
    // Spontaneous events come from the window system, such as restoring a minimized window, and do
    // not count as appearing. m_appeared pairs each viewDidAppear() with one viewWillDisappear().
    // The first hook runs before Qt handles the event and the second after it.
    if (!event->spontaneous() && !m_appeared)
        viewWillAppear();
    QWidget::showEvent(event);
    if (!event->spontaneous() && !m_appeared) {
        m_appeared = true;
        viewDidAppear();
    }
}

void KLXShortcutsViewController::hideEvent(QHideEvent *event)
{
    // A hide without an earlier show is ignored, so viewWillDisappear() does not run unpaired.
    if (!event->spontaneous() && m_appeared) {
        m_appeared = false;
        viewWillDisappear();
    }
    QWidget::hideEvent(event);
}

void KLXShortcutsViewController::viewWillAppear()
{
    scrollSidebarToTop();
}

void KLXShortcutsViewController::viewDidAppear()
{
    scrollSidebarToTop();
    // The window is looked up on each appearance, because the widget may have been placed in
    // another one while hidden. The observer is limited to this window, so updates of others do
    // not reach windowDidUpdate().
    if (QWidget *window = this->window()) {
        m_observedWindow = window;
        ApplicationNotifications::watchWindow(window);
        NotificationCenter::defaultCenter().addObserver(this, ApplicationNotifications::WindowDidUpdateNotification,
            window, [this](const Notification &notification) { windowDidUpdate(notification); });
    }
    importPendingShortcutBackup();
}

void KLXShortcutsViewController::viewWillDisappear()
{
    // Removes the window updates by name. The document, activation and workspace observers stay,
    // so those events are still handled while the view is hidden.
    if (m_observedWindow)
        NotificationCenter::defaultCenter().removeObservers(this, ApplicationNotifications::WindowDidUpdateNotification);
    m_observedWindow = nullptr;
}

// ---- Activation and quitting ----------------------------------------------------------

void KLXShortcutsViewController::applicationDidBecomeActiveNotification(const Notification &)
{
    if (m_hasResignedActive)
        loadApplications();
    // Activations of other applications are not seen here; ours stands in for the edited
    // application's, so a tree read before it was relaunched or changed its menus goes.
    m_menuTreeLoader.reloadApplicationMenuItems();
    loadKeylooms();
}

void KLXShortcutsViewController::applicationWillResignActiveNotification(const Notification &)
{
    m_hasResignedActive = true;
    if (m_needsSaving)
        saveApplicationShortcuts();
}

void KLXShortcutsViewController::applicationWillTerminateNotification(const Notification &)
{
    // The last chance to write pending edits, such as an emptied title, which
    // controlTextDidEndEditing() leaves unsaved.
    if (m_needsSaving)
        saveApplicationShortcuts();
}

// ---- Observation ----------------------------------------------------------------------

void KLXShortcutsViewController::observeApplicationSelection()
{
    updateApplicationSelectionFromSidebar();
}

void KLXShortcutsViewController::observeShortcuts()
{
    // One row with a title or a key equivalent is enough. Without a loaded list, or with nothing
    // but freshly added blank rows, the answer stays false.
    bool exportable = false;
    if (m_keylooms) {
        exportable = std::any_of(m_keylooms->cbegin(), m_keylooms->cend(), [](const KeyloomPointer &keyloom) {
            return hasText(keyloom->title()) || hasText(keyloom->keyEquivalent());
        });
    }
    setFlag(m_canExportAll, exportable);
}

void KLXShortcutsViewController::observeShortcutsSelection()
{
    // Copying needs just a loaded list and a selected row, even a blank one. The export flag below
    // is stricter and needs a selected row with a title or a key equivalent.
    setFlag(m_canCopy, m_keylooms.has_value() && m_keyloomsSelection->hasSelection());
    const Keylooms selected = selectedKeylooms();
    setFlag(m_canExportSelected, std::any_of(selected.cbegin(), selected.cend(), [](const KeyloomPointer &keyloom) {
        return hasText(keyloom->title()) || hasText(keyloom->keyEquivalent());
    }));
}

void KLXShortcutsViewController::setFlag(bool &flag, bool value)
{
    if (flag == value)
        return;
    flag = value;
    emit stateChanged();
    ResponderChain::revalidate();
}

// ---- Selection ------------------------------------------------------------------------

KLXShortcutsViewController::Applications KLXShortcutsViewController::selectedSidebarApplications() const
{
    QModelIndexList rows = m_applicationsSelection->selectedRows(0);
    // Qt gives no promise that selected rows come in list order, so they are sorted; callers that
    // take the first or go through all of them then follow the sidebar.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    Applications selected;
    for (const QModelIndex &index : std::as_const(rows)) {
        if (ApplicationPointer application = m_applicationsModel->applicationAtRow(index.row()))
            selected.append(application);
    }
    return selected;
}

void KLXShortcutsViewController::setSelectedSidebarApplications(const Applications &applications)
{
    QItemSelection selection;
    int firstRow = -1;
    for (const ApplicationPointer &application : applications) {
        // The same object is looked for first. After a reload the list can hold a new record for
        // the same application, and then isEqual() finds its row.
        int row = m_applicationsModel->rowOfApplication(application.get());
        if (row < 0) {
            const auto &listed = m_applicationsModel->applications();
            for (qsizetype i = 0; i < listed.size(); ++i) {
                if (listed.at(i)->isEqual(*application)) {
                    row = int(i);
                    break;
                }
            }
        }
        // Applications that are not listed are skipped. The first one found becomes the current
        // row in the order given, not by position: for rows 5 and 3 the current row is 5.
        if (row < 0)
            continue;
        if (firstRow < 0)
            firstRow = row;
        const QModelIndex index = m_applicationsModel->index(row);
        selection.select(index, index);
    }
    const QModelIndex current = firstRow >= 0 ? m_applicationsModel->index(firstRow) : QModelIndex();
    // NoUpdate moves the current row without touching the selection. The selection is then
    // replaced in one step, so observers do not see a half finished state. With no row found, this
    // clears the selection.
    m_applicationsSelection->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
    m_applicationsSelection->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    if (current.isValid())
        m_applicationsTableView->scrollTo(current);
}

KLXShortcutsViewController::Applications KLXShortcutsViewController::selectableApplicationsFromApplications(
    const Applications &applications)
{
    return KLXSidebarRules::selectableApplicationsFromApplications(applications);
}

KLXShortcutsViewController::ApplicationPointer KLXShortcutsViewController::fallbackSelectedApplication() const
{
    // The last application is held weakly, so lock() gives null once its record is gone, and the
    // rules then have the list and All Applications to choose from.
    return KLXSidebarRules::fallbackSelectedApplication(
        m_applications, m_lastSelectedSidebarApplication.lock(), m_allApplicationsApplication);
}

void KLXShortcutsViewController::updateApplicationSelectionFromSidebar()
{
    if (!m_viewLoaded)
        return;
    // A selection change made while following one comes back here; past a few levels it
    // can only be a loop.
    if (m_selectionDepth >= MaximumSelectionDepth)
        return;
    // Counts nested calls. An empty selection at depth 1 selects the fallback, the signal brings
    // control back here at depth 2, and that call finds one application and edits it. There is no
    // return between here and the decrement, so the count goes back to 0 when the outermost call
    // ends.
    ++m_selectionDepth;
    const Applications selectable = selectableApplicationsFromApplications(selectedSidebarApplications());
    if (selectable.size() == 1) {
        // Stored here as well, because setApplication() returns early for the application already
        // edited and would not note it.
        m_lastSelectedSidebarApplication = selectable.first();
        updateDetailVisibilityForSelectionCount(1);
        setApplication(selectable.first());
    } else if (selectable.isEmpty()) {
        if (ApplicationPointer fallback = fallbackSelectedApplication())
            setSelectedSidebarApplications({ fallback });
        else
            clearApplicationDetailForSelectionCount(0);
    } else {
        // With several applications selected there is no single one to edit, so the detail is
        // emptied and the count goes to the display.
        clearApplicationDetailForSelectionCount(quint64(selectable.size()));
    }
    --m_selectionDepth;
}

void KLXShortcutsViewController::clearApplicationDetailForSelectionCount(quint64 count)
{
    if (m_application && m_needsSaving)
        saveApplicationShortcuts();
    m_needsSaving = false;
    setKeylooms(std::nullopt);
    m_userKeyEquivalents = PropertyList();
    setTopLevelMenuItems(std::nullopt);
    setAllMenuItems(std::nullopt);
    setNodeMenuItems(std::nullopt);
    setLeafMenuItems(std::nullopt);
    // Directly: setApplication() would choose All Applications.
    if (m_application) {
        m_application.reset();
        noteEditedApplication();
    }
    updateDetailVisibilityForSelectionCount(count);
    ResponderChain::revalidate();
}

void KLXShortcutsViewController::setApplication(const ApplicationPointer &requested)
{
    ApplicationPointer application = requested ? requested : m_allApplicationsApplication;
    if (!application)
        return;

    if (application == m_application) {
        updateDetailVisibilityForSelectionCount(1);
        const Applications selected = selectedSidebarApplications();
        if (!(selected.size() == 1 && selected.first() == application))
            setSelectedSidebarApplications({ application });
        return;
    }

    // A record of an application that is listed already stands for the listed one; a
    // record not listed yet joins the list, so that selecting it never loses it.
    if (m_applicationsModel->rowOfApplication(application.get()) < 0) {
        ApplicationPointer listed;
        for (const ApplicationPointer &candidate : std::as_const(m_applications)) {
            if (candidate->isEqual(*application)) {
                listed = candidate;
                break;
            }
        }
        if (!listed && !application->bundleIdentifier().isEmpty())
            listed = KLXApplicationList::findApplicationWithBundleIdentifier(
                m_applications, application->bundleIdentifier());
        if (listed) {
            if (listed == m_application) {
                setApplication(listed);
                return;
            }
            application = listed;
        } else if (KLXSidebarRules::isSelectable(*application)) {
            Applications rest = m_applications.mid(2);
            rest.append(application);
            KLXApplicationList::sortByLocalizedName(rest);
            Applications list;
            if (m_allApplicationsApplication)
                list.append(m_allApplicationsApplication);
            if (m_separatorApplication)
                list.append(m_separatorApplication);
            list.append(rest);
            setApplications(list);
        }
    }

    if (m_application && m_needsSaving)
        saveApplicationShortcuts();
    m_needsSaving = false;
    setKeylooms(std::nullopt);
    m_application = application;
    m_lastSelectedSidebarApplication = application;
    noteEditedApplication(); // shows the record's cached tree
    loadApplicationMenuItems();
    loadKeylooms();
    updateDetailVisibilityForSelectionCount(1);
    const Applications selected = selectedSidebarApplications();
    if (!(selected.size() == 1 && selected.first() == application))
        setSelectedSidebarApplications({ application });
    ResponderChain::revalidate();
}

void KLXShortcutsViewController::noteEditedApplication()
{
    m_menuTreeLoader.setApplication(m_application);
    emit applicationChanged();
}

void KLXShortcutsViewController::setApplications(const Applications &applications)
{
    // The controller's list and the model's list must hold the same records, because rows are
    // looked up in the model and applications in m_applications. Changes therefore go through this
    // method.
    m_applications = applications;
    m_applicationsModel->setApplications(applications);
}
