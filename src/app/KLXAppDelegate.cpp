/*
 * Takes the application through its launch stages, builds the main menu, opens windows on demand
 * and answers menu actions. applicationWillFinishLaunching() records the dates of use and builds
 * the menu, which applicationDidFinishLaunching() hands to the main window, so the two must run in
 * that order; finishLaunching() is then scheduled for later. Menu items carry action strings bound
 * to the responder chain, and one table maps the strings handled here to members. Windows sit in
 * QPointers, which become null if a window is deleted elsewhere, and the destructor deletes those
 * that remain.
 */
#include "app/KLXAppDelegate.h"

#include "app/KLXDocumentQueue.h"
#include "app/KLXMainWindowController.h"
#include "app/services/KLXLicenseNewsletterController.h"
#include "app/services/KLXSoftwareUpdateController.h"
#include "app/services/KLXSupportController.h"
#include "app/windows/KLXHelpWindowController.h"
#include "app/windows/KLXPreferencesViewController.h"
#include "app/windows/KLXPreferencesWindowController.h"
#include "app/windows/KLXWelcomeWindowController.h"
#include "app/windows/KVAboutWindowController.h"
#include "editor/KLXShortcutsViewController.h"
#include "frameworks/movetoapps/MoveToApplications.h"
#include "frameworks/permora/PermoraRequestStatusCenter.h"
#include "platform/bundle/Bundle.h"
#include "platform/bundle/Localized.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/prefs/UserDefaults.h"
#include "platform/runtime/Clock.h"
#include "platform/workspace/Workspace.h"
#include "shared/KLXShellNotifications.h"
#include "shared/KVMainBundleWatcher.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

namespace {

const QString DaysUsedKey = QStringLiteral("KVDaysUsed");
const QString DateLastUsedKey = QStringLiteral("KVDateLastUsed");
const QString SendProfileInfoKey = QStringLiteral("VLSendProfileInfo");

// Calendar days are those of the user's time zone.
bool isSameDay(const QDateTime &a, const QDateTime &b)
{
    // Compares dates, not elapsed time: 23:50 and 00:10 the next morning are different days though
    // 20 minutes apart, while 00:10 and 23:50 of one date are the same day.
    return a.toLocalTime().date() == b.toLocalTime().date();
}

template <typename T> void deleteWindow(QPointer<T> &window)
{
    // Deleting null does nothing, so a window that was never opened or is already gone needs no
    // check. T must be a complete type here, so this file has to include the header of each window
    // controller it deletes.
    delete window.data();
    window.clear();
}

} // namespace

// The scheduler is held by reference and must outlive the delegate. Construction does no launch
// work; that waits for the stages.
KLXAppDelegate::KLXAppDelegate(Scheduler *scheduler, QObject *parent)
    : QObject(parent)
    , m_scheduler(Scheduler::given(scheduler))
{
}

KLXAppDelegate::~KLXAppDelegate()
{
    // Unregisters only if this object is still the registered responder, so one set later by
    // someone else stays in place. Otherwise the chain would keep a pointer to a destroyed object.
    if (ResponderChain::applicationResponder() == this)
        ResponderChain::setApplicationResponder(nullptr);
    deleteWindow(m_aboutWindowController);
    deleteWindow(m_welcomeWindowController);
    deleteWindow(m_helpWindowController);
    deleteWindow(m_preferencesWindowController);
    // A menu bar the main window has taken over is deleted with it, and m_mainMenu then reads as
    // null. The delete below therefore matters only for a menu that was never handed over.
    deleteWindow(m_mainWindowController);
    // The main menu belongs to the main window once it is shown.
    delete m_mainMenu.data();
}

QMenuBar *KLXAppDelegate::mainMenu() const
{
    // Null until loadMainMenu() has run, and again once the menu bar is deleted.
    return m_mainMenu;
}

KLXMainWindowController *KLXAppDelegate::mainWindowController() const
{
    return m_mainWindowController;
}

KLXPreferencesWindowController *KLXAppDelegate::preferencesWindowController() const
{
    return m_preferencesWindowController;
}

KLXHelpWindowController *KLXAppDelegate::helpWindowController() const
{
    return m_helpWindowController;
}

KLXWelcomeWindowController *KLXAppDelegate::welcomeWindowController() const
{
    // Stays null when both permissions were already granted at launch, because finishLaunching()
    // then makes no welcome window.
    return m_welcomeWindowController;
}

QString KLXAppDelegate::applicationName()
{
    return Bundle::mainApplicationName();
}

const QHash<QString, KLXAppDelegate::Action> &KLXAppDelegate::actions()
{
    // Built once, on the first call. std::function lets member pointers and lambdas share the
    // table, with the delegate as first argument. An action that is missing here, such as "cut:",
    // is not answered by this delegate, so a new shell action needs an entry as well as a menu
    // item.
    static const QHash<QString, Action> table = {
        { QStringLiteral("quit:"), &KLXAppDelegate::quit },
        { QStringLiteral("showPreferencesWindow:"), &KLXAppDelegate::showPreferencesWindow },
        { QStringLiteral("showHelpWindow:"), &KLXAppDelegate::showHelpWindow },
        { QStringLiteral("showAboutWindow:"), &KLXAppDelegate::showAboutWindow },
        { QStringLiteral("checkForUpdates:"), &KLXAppDelegate::checkForUpdates },
        { QStringLiteral("checkForNews:"), &KLXAppDelegate::checkForNews },
        { QStringLiteral("contactSupport:"), &KLXAppDelegate::contactSupport },
        { QStringLiteral("openSupportAndFeedbackWindow:"), &KLXAppDelegate::openSupportAndFeedbackWindow },
        { QStringLiteral("showURL:"), &KLXAppDelegate::showURL },
        { QStringLiteral("attachPreferences:"), &KLXAppDelegate::attachPreferences },
        { QStringLiteral("attachConsoleLog:"), &KLXAppDelegate::attachConsoleLog },
        { QStringLiteral("showLicenseAgreement:"), &KLXAppDelegate::showLicenseAgreement },
        { QStringLiteral("signUpForNews:"), &KLXAppDelegate::signUpForNews },
        // Window actions that the platform's windows would answer themselves.
        { QStringLiteral("performClose:"),
            [](KLXAppDelegate &, QObject *) {
                // Acts on whichever window of the program is active, not just the main one, and
                // does nothing when none is.
                if (QWidget *window = QApplication::activeWindow())
                    window->close();
            } },
        { QStringLiteral("performMiniaturize:"),
            [](KLXAppDelegate &, QObject *) {
                if (QWidget *window = QApplication::activeWindow())
                    window->showMinimized();
            } },
    };
    return table;
}

bool KLXAppDelegate::respondsToAction(const QString &action) const
{
    return actions().contains(action);
}

void KLXAppDelegate::performAction(const QString &action, QObject *sender)
{
    // An unknown action yields an empty function, which tests as false, so the call is skipped
    // without an error.
    if (const Action member = actions().value(action))
        member(*this, sender);
}

bool KLXAppDelegate::validateAction(const QString &action) const
{
    // These two depend on there being an active window, which matches what their handlers in
    // actions() need. Other actions go on to validateMenuItem().
    if (action == QLatin1String("performClose:") || action == QLatin1String("performMiniaturize:"))
        return QApplication::activeWindow() != nullptr;
    return validateMenuItem(action);
}

QAction *KLXAppDelegate::addMenuItem(QMenu *menu, const QString &title, const QString &action, const QKeySequence &key)
{
    auto *item = menu->addAction(KLLocalized(title));
    item->setShortcut(key);
    // The main menu serves every window of the program, as a menu bar at the top of the
    // screen would: Ctrl+W closes the About or Help window, Ctrl+Q quits from any of them.
    // A window a modal dialog blocks still takes no key, and a focused text field keeps
    // its own copy, paste and select-all keys.
    item->setShortcutContext(Qt::ApplicationShortcut);
    ResponderChain::bindAction(item, action);
    // The map holds one item per action, so adding a second item for the same action replaces the
    // first in later lookups.
    m_menuItems.insert(action, item);
    return item;
}

QAction *KLXAppDelegate::menuItemForAction(const QString &action) const
{
    // Gives null for an action without an item, and also for an item that has since been deleted,
    // because the map holds QPointers.
    return m_menuItems.value(action);
}

void KLXAppDelegate::loadMainMenu()
{
    // A second call leaves the existing menu alone, so items and shortcuts are not added twice.
    if (m_mainMenu)
        return;
    ResponderChain::setApplicationResponder(this);
    // Made without a parent because the main window does not exist yet; until that window takes
    // it, the destructor is what deletes it.
    m_mainMenu = new QMenuBar;
    const QString name = applicationName();

    QMenu *app = m_mainMenu->addMenu(name);
    // The pattern is localized before the name goes in, since the text to look up contains %@ and
    // not the application's name.
    addMenuItem(app, KLFormat(KLLocalized(QStringLiteral("About %@")), name), QStringLiteral("showAboutWindow:"), {});
    app->addSeparator();
    addMenuItem(app, QStringLiteral("Check for Updates…"), QStringLiteral("checkForUpdates:"), {});
    addMenuItem(app, QStringLiteral("Check for News…"), QStringLiteral("checkForNews:"), {});
    app->addSeparator();
    addMenuItem(app, QStringLiteral("Preferences…"), QStringLiteral("showPreferencesWindow:"),
        QKeySequence(Qt::CTRL | Qt::Key_Comma));
    app->addSeparator();
    addMenuItem(app, KLFormat(KLLocalized(QStringLiteral("Quit %@")), name), QStringLiteral("quit:"),
        QKeySequence(Qt::CTRL | Qt::Key_Q));

    // The editor's commands (no target: they travel the responder chain to the editor).
    using Editor = KLXShortcutsViewController;
    // File must stay the second menu: applicationWillFinishLaunching() finds it by index 1 and
    // adds the import and export items there.
    QMenu *file = m_mainMenu->addMenu(KLLocalized(QStringLiteral("File")));
    addMenuItem(file, QStringLiteral("Export Selected Shortcuts…"), Editor::ExportSelectedAction, {});
    addMenuItem(file, QStringLiteral("Create Shortcut Request…"), Editor::CreateRequestAction, {});
    file->addSeparator();
    addMenuItem(file, QStringLiteral("Close Window"), QStringLiteral("performClose:"), QKeySequence(Qt::CTRL | Qt::Key_W));

    QMenu *edit = m_mainMenu->addMenu(KLLocalized(QStringLiteral("Edit")));
    // Neither "cut:" nor "selectAll:" is in actions(), so respondsToAction() declines them and
    // another responder has to handle them.
    addMenuItem(edit, QStringLiteral("Cut"), QStringLiteral("cut:"), QKeySequence::Cut);
    addMenuItem(edit, QStringLiteral("Copy"), Editor::CopyAction, QKeySequence::Copy);
    addMenuItem(edit, QStringLiteral("Paste"), Editor::PasteAction, QKeySequence::Paste);
    addMenuItem(edit, QStringLiteral("Delete"), Editor::DeleteAction, {});
    addMenuItem(edit, QStringLiteral("Select All"), QStringLiteral("selectAll:"), QKeySequence::SelectAll);

    QMenu *window = m_mainMenu->addMenu(KLLocalized(QStringLiteral("Window")));
    addMenuItem(window, QStringLiteral("Minimize"), QStringLiteral("performMiniaturize:"), QKeySequence(Qt::CTRL | Qt::Key_M));

    QMenu *help = m_mainMenu->addMenu(KLLocalized(QStringLiteral("Help")));
    addMenuItem(help, KLFormat(KLLocalized(QStringLiteral("%@ Help")), name), QStringLiteral("showHelpWindow:"),
        QKeySequence::HelpContents);
    help->addSeparator();
    addMenuItem(help, QStringLiteral("Contact Support…"), QStringLiteral("contactSupport:"), {});
    addMenuItem(help, QStringLiteral("License Agreement"), QStringLiteral("showLicenseAgreement:"), {});
    addMenuItem(help, QStringLiteral("Sign Up for Newsletter…"), QStringLiteral("signUpForNews:"), {});

    for (QAction *top : m_mainMenu->actions()) {
        if (QMenu *menu = top->menu())
            ResponderChain::validateBeforeShowing(menu);
    }
}

void KLXAppDelegate::applicationWillFinishLaunching()
{
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    // Removed at every launch, so a value stored by an earlier run does not carry over.
    defaults.removeObjectForKey(SendProfileInfoKey);
    // Set before the day comparison below, and used again at quit for the newsletter prompt.
    m_launchDate = m_scheduler.clock().now();
    // A stored value that is not a date counts as no previous use.
    m_previousDateUsed = defaults.dateForKey(DateLastUsedKey).value_or(QDateTime());
    // Counts days of use, not launches: starting at 9:00 and 17:00 on Monday adds one, and
    // starting on Tuesday adds another. The stored date is overwritten, but m_previousDateUsed
    // keeps the earlier one for this run.
    if (!m_previousDateUsed.isValid() || !isSameDay(m_previousDateUsed, m_launchDate)) {
        defaults.setInteger(defaults.integerForKey(DaysUsedKey) + 1, DaysUsedKey);
        defaults.setDate(m_launchDate, DateLastUsedKey);
    }

    MoveToApplications::shared().moveToApplicationsFolderIfNecessary();

    loadMainMenu();
    const QList<QAction *> top = m_mainMenu->actions();
    // Guards against a menu bar without a File menu; the extra items are then left out.
    if (top.size() > 1 && top.at(1)->menu()) {
        QMenu *file = top.at(1)->menu();
        auto insertAtTop = [file](QAction *item) {
            // Inserts before the current first item, or appends when the menu is empty, as
            // insertAction() does for null. Each call lands above the one before, so the items are
            // added bottom first: separator, Import, Export reads from the top as Export, Import,
            // separator.
            const QList<QAction *> items = file->actions();
            file->insertAction(items.isEmpty() ? nullptr : items.first(), item);
        };
        auto *separator = new QAction(file);
        separator->setSeparator(true);
        insertAtTop(separator);
        // No target: the editor along the responder chain handles and validates them.
        for (const auto &[title, action] :
            { std::pair { QStringLiteral("Import Shortcuts…"), KLXShortcutsViewController::ImportAction },
                std::pair { QStringLiteral("Export Shortcuts…"), KLXShortcutsViewController::ExportAllAction } }) {
            auto *item = new QAction(KLLocalized(title), file);
            ResponderChain::bindAction(item, action);
            // These items bypass addMenuItem(), which appends at the end, so they must be
            // registered by hand for menuItemForAction() to find them.
            m_menuItems.insert(action, item);
            insertAtTop(item);
        }
    }
}

void KLXAppDelegate::applicationDidFinishLaunching()
{
    initializeCrashReporting();

    // Created without a parent, and the QPointer does not own it; the destructor deletes it. The
    // menu must already be loaded, or setMenuBar() below would receive null.
    auto *controller = new KLXMainWindowController(&m_scheduler);
    m_mainWindowController = controller;
    controller->setMenuBar(m_mainMenu);
    controller->showWindow(this);

    // The zero delay lets this stage return before finishLaunching() runs.
    m_scheduler.schedule(std::chrono::milliseconds(0), [this] { finishLaunching(); }, this);
}

void KLXAppDelegate::finishLaunching()
{
    auto *status = PermoraRequestStatusCenter::sharedRequestStatusCenter();
    // Both permissions are needed; if either is missing, the welcome window is shown.
    const bool granted = status->privacyAuthorizationStatusForIdentifier(PermoraPrivacyFullDiskAccess) == PermoraStatusGranted
        && status->privacyAuthorizationStatusForIdentifier(PermoraPrivacyAssistive) == PermoraStatusGranted;
    if (!granted) {
        m_welcomeWindowController = new KLXWelcomeWindowController(&m_scheduler);
        m_welcomeWindowController->showWindow(this);
    }

    // The task may run after the delegate is destroyed; the QPointer is null by then and the task
    // returns.
    QPointer<KLXAppDelegate> weak(this);
    m_scheduler.schedule(std::chrono::milliseconds(0), [weak] {
        if (!weak)
            return;
        // Set before the notification is posted, so an observer that checks the flag already finds
        // it true. A backup that arrived earlier is announced now, and an empty URL posts nothing.
        weak->m_canImportPendingShortcutBackup = true;
        if (!weak->m_pendingShortcutBackupImportURL.isEmpty())
            NotificationCenter::defaultCenter().post(KeyloomBackupImportNotificationName);
    });
    // The agreement check and the updater are queued as tasks of their own, so finishLaunching()
    // returns before either starts.
    m_scheduler.schedule(std::chrono::milliseconds(0), [this] { showLicenseAgreementIfNeeded(); }, this);
    m_scheduler.schedule(std::chrono::milliseconds(0), [this] { loadUpdater(); }, this);
}

bool KLXAppDelegate::applicationShouldTerminateAfterLastWindowClosed() const
{
    // While the application is being moved, closing the last window must not end it.
    return !MoveToApplications::shared().isMoveInProgress();
}

void KLXAppDelegate::quit(QObject *sender)
{
    Q_UNUSED(sender);
    // Comes before quit() because that tells the event loop to exit.
    promptNewsletterIfAppropriate();
    QCoreApplication::quit();
}

void KLXAppDelegate::showPreferencesWindow(QObject *sender)
{
    // An existing window is shown again; a new controller is made only the first time or after the
    // old one was deleted.
    if (!m_preferencesWindowController)
        m_preferencesWindowController = new KLXPreferencesWindowController;
    m_preferencesWindowController->showWindow(sender);
}

void KLXAppDelegate::showHelpWindow(QObject *sender)
{
    if (!m_helpWindowController)
        m_helpWindowController = new KLXHelpWindowController;
    m_helpWindowController->showWindow(sender);
}

void KLXAppDelegate::showAboutWindow(QObject *sender)
{
    aboutWindowController()->showCreditsWindow(sender);
}

KVAboutWindowController *KLXAppDelegate::aboutWindowController()
{
    if (!m_aboutWindowController) {
        auto *controller = new KVAboutWindowController;
        // The name and delegate are set before the controller is stored, so callers never get a
        // half-configured one.
        controller->setAppName(applicationName());
        controller->setDelegate(this);
        m_aboutWindowController = controller;
    }
    return m_aboutWindowController;
}

void KLXAppDelegate::setAboutWindowController(KVAboutWindowController *controller)
{
    // The destructor will delete the controller given here, so it must be on the heap. The
    // previous one is not deleted and is left to the caller; passing null makes
    // aboutWindowController() create a new one on its next call.
    m_aboutWindowController = controller;
}

bool KLXAppDelegate::canPromptForCrashReportConsent() const
{
    if (MoveToApplications::shared().isMoveInProgress())
        return false;
    // The consent prompt waits while the welcome window is on screen. A null pointer means that
    // window was never made or is gone, and then it does not block the prompt.
    if (m_welcomeWindowController && m_welcomeWindowController->isWindowLoaded() && m_welcomeWindowController->isVisible())
        return false;
    auto *status = PermoraRequestStatusCenter::sharedRequestStatusCenter();
    // The same two permissions that finishLaunching() tests, read anew because the user may have
    // changed them since launch.
    return status->privacyAuthorizationStatusForIdentifier(PermoraPrivacyFullDiskAccess) == PermoraStatusGranted
        && status->privacyAuthorizationStatusForIdentifier(PermoraPrivacyAssistive) == PermoraStatusGranted;
}

void KLXAppDelegate::loadMainBundleWatcher()
{
    // mainBundleWatcher() returns null until this runs. Calling it again replaces the watcher and
    // drops this delegate's hold on the old one.
    m_mainBundleWatcher = std::make_shared<KVMainBundleWatcher>();
}

void KLXAppDelegate::showFullDiskAccessInstructions()
{
    // Static, like the accessibility call below, so the instructions can be shown without a
    // preferences window having been made.
    KLXPreferencesViewController::showFullDiskAccessInstructions();
}

void KLXAppDelegate::showAccessibilityInstructions()
{
    KLXPreferencesViewController::showAccessibilityInstructions();
}
