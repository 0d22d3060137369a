#include "EditorEnvironment.h"

#include "editor/KLXShortcutsViewController.h"
#include "platform/accessibility/AXAttributes.h"
#include "platform/log/SystemLog.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/ui/ApplicationNotifications.h"
#include "platform/workspace/WorkspaceNotifications.h"

#include <QAction>
#include <QApplication>
#include <QTest>
#include <QLineEdit>
#include <QSemaphore>
#include <QTableView>
#include <QThreadPool>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace MenuTreeJson;

inline void PrintTo(const QString &string, std::ostream *os)
{
    *os << '"' << string.toStdString() << '"';
}

namespace {
using Controller = KLXShortcutsViewController;
using Dictionary = PropertyList::Dictionary;
const QString EditorId = QStringLiteral("com.example.Editor");
const QString ViewerId = QStringLiteral("com.example.Viewer");
const QString PainterId = QStringLiteral("com.example.Painter");

QByteArray editorMenus()
{
    return menuBar({ menu(QStringLiteral("Editor"), { item(QStringLiteral("Quit Editor")) }),
        menu(QStringLiteral("File"),
            { item(QStringLiteral("Close")), item(QStringLiteral("Export"), { item(QStringLiteral("PDF…")) }) }),
        menu(QStringLiteral("Edit"), { item(QStringLiteral("Copy")), item(QStringLiteral("Export")) }),
        menu(QStringLiteral("View"), { item(QStringLiteral("Export")) }) });
}

Dictionary entries(std::initializer_list<std::pair<const char *, const char *>> list)
{
    Dictionary dictionary;
    for (const auto &[key, value] : list)
        dictionary.insert(QString::fromUtf8(key), PropertyList(QString::fromUtf8(value)));
    return dictionary;
}

QStringList titles(const std::optional<Controller::Keylooms> &rows)
{
    QStringList list;
    if (rows)
        for (const auto &row : *rows)
            list.append(row->title().isNull() ? QStringLiteral("<none>") : row->title());
    return list;
}

class ControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        env.addRunningApplication(EditorId, 4101, QStringLiteral("Editor"), editorMenus());
        env.addRunningApplication(ViewerId, 4102, QStringLiteral("Viewer"),
            menuBar({ menu(QStringLiteral("Viewer"), { item(QStringLiteral("Quit Viewer")) }),
                menu(QStringLiteral("View"), { item(QStringLiteral("Zoom")) }) }));
        env.addRunningApplication(PainterId, 4103, QStringLiteral("Painter"),
            menuBar({ menu(QStringLiteral("Painter"), { item(QStringLiteral("Quit Painter")) }) }));
        env.source->setFaultHook([this](const QString &role, const QString &, const QString &attribute) {
            if (role == QStringLiteral("AXApplication") && attribute == AXAttributes::MenuBar) {
                ++menuBarReads;
                if (failMenuBarReads)
                    return FixtureFault { AXError::CannotComplete, 0ms };
            }
            return FixtureFault {};
        });
    }

    std::unique_ptr<Controller> makeController()
    {
        auto controller = std::make_unique<Controller>();
        EditorEnvironment::settle();
        return controller;
    }

    Controller::ApplicationPointer listed(Controller &controller, const QString &bundleIdentifier)
    {
        for (const auto &application : controller.applications())
            if (application->bundleIdentifier() == bundleIdentifier)
                return application;
        return nullptr;
    }

    void select(Controller &controller, const QString &bundleIdentifier)
    {
        controller.setSelectedSidebarApplications({ listed(controller, bundleIdentifier) });
        EditorEnvironment::settle();
    }

    // Lets the delayed read happen and its flattening and validation land.
    void advance(std::chrono::milliseconds by)
    {
        env.scheduler.advance(by);
        EditorEnvironment::settle();
    }

    EditorEnvironment env;
    int menuBarReads = 0;
    bool failMenuBarReads = false;
};
} // namespace

// First display, one application, two applications, and an empty selection that falls
// back to the last application selected alone.
TEST_F(ControllerTest, SidebarSelectionDecidesTheEditedApplication)
{
    env.writeShortcuts(EditorId, entries({ { "Close", "@w" }, { "Copy", "@c" } }));
    auto controller = makeController();
    EXPECT_EQ(controller->application(), controller->allApplicationsApplication());
    EXPECT_EQ(controller->selectedSidebarApplications(), Controller::Applications { controller->allApplicationsApplication() });
    EXPECT_EQ(titles(controller->keylooms()), QStringList { "<none>" }); // the placeholder row

    select(*controller, EditorId);
    EXPECT_EQ(controller->application(), listed(*controller, EditorId));
    EXPECT_EQ(titles(controller->keylooms()), (QStringList { "Close", "Copy" }));
    EXPECT_EQ(controller->keyloomsArrayController()->rowCount(), 2);

    controller->setSelectedSidebarApplications({ listed(*controller, EditorId), listed(*controller, ViewerId) });
    EditorEnvironment::settle();
    EXPECT_EQ(controller->application(), nullptr);
    EXPECT_FALSE(controller->keylooms().has_value());
    EXPECT_FALSE(controller->topLevelMenuItems().has_value());
    EXPECT_FALSE(controller->showsShortcutDetails());

    controller->applicationsSelectionModel()->clearSelection();
    EditorEnvironment::settle();
    EXPECT_EQ(controller->application(), listed(*controller, EditorId));
    EXPECT_EQ(controller->selectedSidebarApplications(), Controller::Applications { listed(*controller, EditorId) });
    EXPECT_TRUE(controller->showsShortcutDetails());

    // The separator alone is nothing to edit: the selection falls back as well.
    controller->setSelectedSidebarApplications({ controller->separatorApplication() });
    EditorEnvironment::settle();
    EXPECT_EQ(controller->application(), listed(*controller, EditorId));
}

// Selecting the edited application again reloads nothing; a record that is not listed
// is added before it is selected.
TEST_F(ControllerTest, SetApplicationKeepsItsRecord)
{
    auto controller = makeController();
    select(*controller, EditorId);
    const auto rows = controller->keylooms();
    const quint64 generation = controller->validationRequest();
    controller->setApplication(listed(*controller, EditorId));
    EXPECT_EQ(controller->keylooms(), rows);
    EXPECT_EQ(controller->validationRequest(), generation);

    const auto stranger = std::make_shared<KLXAplication>(QStringLiteral("com.example.Stranger"), QStringLiteral("Stranger"));
    controller->setApplication(stranger);
    EditorEnvironment::settle();
    EXPECT_EQ(controller->application(), stranger);
    EXPECT_EQ(listed(*controller, QStringLiteral("com.example.Stranger")), stranger);
    EXPECT_EQ(controller->selectedSidebarApplications(), Controller::Applications { stranger });
    controller->loadApplications();
    EXPECT_EQ(listed(*controller, QStringLiteral("com.example.Stranger")), stranger);
    EXPECT_EQ(controller->selectedSidebarApplications(), Controller::Applications { stranger });
}

// Pending edits are written at the saving points only, to the application they belong
// to; a save that skips a row or fails keeps needsSaving.
TEST_F(ControllerTest, PendingEditsAreSavedAtTheSavingPoints)
{
    env.writeShortcuts(EditorId, entries({ { "Close", "@w" } }));
    auto controller = makeController();
    select(*controller, EditorId);
    controller->keylooms()->first()->setKeyEquivalent(QStringLiteral("@k"));
    controller->setNeedsSaving(true);

    select(*controller, ViewerId);
    EXPECT_EQ(env.savedShortcuts(EditorId), PropertyList(entries({ { "Close", "@k" } })));
    EXPECT_FALSE(controller->needsSaving());

    // The Viewer has nothing saved: a placeholder row, which the store cannot write.
    controller->setNeedsSaving(true);
    NotificationCenter::defaultCenter().post(ApplicationNotifications::WillResignActiveNotification);
    EXPECT_TRUE(controller->needsSaving());
    controller->keylooms()->first()->setTitle(QStringLiteral("Zoom"));
    controller->keylooms()->first()->setKeyEquivalent(QStringLiteral("@z"));
    NotificationCenter::defaultCenter().post(ApplicationNotifications::WillResignActiveNotification);
    EXPECT_FALSE(controller->needsSaving());
    EXPECT_EQ(env.savedShortcuts(ViewerId), PropertyList(entries({ { "Zoom", "@z" } })));

    // Nothing pending: terminating writes nothing.
    env.home.writeFile(EditorEnvironment::preferencesFile(ViewerId), QByteArray("not a property list"));
    NotificationCenter::defaultCenter().post(ApplicationNotifications::WillTerminateNotification);
    EXPECT_EQ(env.home.readFile(EditorEnvironment::preferencesFile(ViewerId)), QByteArray("not a property list"));
    // A failed write (a file that does not parse is never overwritten) keeps the edit pending.
    controller->setNeedsSaving(true);
    NotificationCenter::defaultCenter().post(ApplicationNotifications::WillTerminateNotification);
    EXPECT_TRUE(controller->needsSaving());
    EXPECT_EQ(env.home.readFile(EditorEnvironment::preferencesFile(ViewerId)), QByteArray("not a property list"));
}

// Becoming active again keeps rows as edited while the saved dictionary is the same, and
// takes another program's change.
TEST_F(ControllerTest, BecomingActiveReloadsOnlyAChangedDictionary)
{
    env.writeShortcuts(EditorId, entries({ { "Close", "@w" } }));
    auto controller = makeController();
    select(*controller, EditorId);
    controller->addShortcutAction();
    EditorEnvironment::settle();
    ASSERT_EQ(titles(controller->keylooms()), (QStringList { "Close", "" }));

    NotificationCenter::defaultCenter().post(ApplicationNotifications::DidBecomeActiveNotification);
    EditorEnvironment::settle();
    EXPECT_EQ(titles(controller->keylooms()), (QStringList { "Close", "" }));

    env.writeShortcuts(EditorId, entries({ { "Close", "@w" }, { "Copy", "@c" } }));
    NotificationCenter::defaultCenter().post(ApplicationNotifications::DidBecomeActiveNotification);
    EditorEnvironment::settle();
    EXPECT_EQ(titles(controller->keylooms()), (QStringList { "Close", "Copy" }));
}

// The sidebar was built when the view loaded, a moment before the program's first
// activation: that activation does not build it again; one after time spent inactive does.
TEST_F(ControllerTest, OnlyActivationsAfterResigningRebuildTheSidebar)
{
    auto controller = makeController();
    env.workspace.addRunningApplication(QStringLiteral("com.example.Aardvark"), 4200, QStringLiteral("Aardvark"));
    NotificationCenter::defaultCenter().post(ApplicationNotifications::DidBecomeActiveNotification);
    EditorEnvironment::settle();
    EXPECT_FALSE(listed(*controller, QStringLiteral("com.example.Aardvark")));

    NotificationCenter::defaultCenter().post(ApplicationNotifications::WillResignActiveNotification);
    NotificationCenter::defaultCenter().post(ApplicationNotifications::DidBecomeActiveNotification);
    EditorEnvironment::settle();
    EXPECT_TRUE(listed(*controller, QStringLiteral("com.example.Aardvark")));
}

// A cached tree shows at once; selections within half a second read only the last
// application's tree, half a second after the last selection.
TEST_F(ControllerTest, MenuReadsAreCoalescedAndCached)
{
    auto controller = makeController();
    advance(500ms); // All Applications' own read
    menuBarReads = 0;

    select(*controller, EditorId);
    env.scheduler.advance(200ms);
    select(*controller, ViewerId);
    env.scheduler.advance(200ms);
    select(*controller, PainterId);
    advance(499ms);
    EXPECT_EQ(menuBarReads, 0);
    advance(1ms);
    EXPECT_EQ(menuBarReads, 1);
    ASSERT_TRUE(controller->topLevelMenuItems());
    EXPECT_EQ(controller->topLevelMenuItems()->first()->title(), QStringLiteral("Painter"));
    EXPECT_TRUE(listed(*controller, PainterId)->menuCache());
    EXPECT_FALSE(listed(*controller, EditorId)->menuCache());
    EXPECT_FALSE(listed(*controller, ViewerId)->menuCache());

    select(*controller, EditorId);
    advance(500ms);
    ASSERT_EQ(menuBarReads, 2);
    // Back to the Painter: its tree shows before any time passes, and nothing is read.
    select(*controller, PainterId);
    EXPECT_TRUE(controller->topLevelMenuItems());
    EXPECT_TRUE(controller->allMenuItems());
    advance(5s);
    EXPECT_EQ(menuBarReads, 2);
}

// Without the Accessibility permission nothing is read; once granted the next request
// reads. A menu bar that reads as empty is not cached and counts as not loaded.
TEST_F(ControllerTest, MenuReadsNeedThePermissionAndATree)
{
    env.setPermission(PermoraPrivacyAssistive, false);
    auto controller = makeController();
    select(*controller, EditorId);
    advance(5s);
    EXPECT_EQ(menuBarReads, 0);
    EXPECT_FALSE(controller->topLevelMenuItems());

    env.setPermission(PermoraPrivacyAssistive, true);
    controller->loadApplicationMenuItems();
    advance(500ms);
    EXPECT_EQ(menuBarReads, 1);
    ASSERT_TRUE(controller->topLevelMenuItems());
    EXPECT_EQ(controller->leafMenuItems()->size() + controller->nodeMenuItems()->size(), controller->allMenuItems()->size());

    env.source->setTree(4102, menuBar({}));
    select(*controller, ViewerId);
    advance(500ms);
    EXPECT_FALSE(controller->topLevelMenuItems());
    EXPECT_FALSE(listed(*controller, ViewerId)->menuCache());
}

// After the edited application launched: a read half a second later, then a retry every
// two seconds, eleven at most, each reading half a second after it.
TEST_F(ControllerTest, LaunchOfTheEditedApplicationStartsTheRetryChain)
{
    auto controller = makeController();
    select(*controller, EditorId);
    failMenuBarReads = true;
    advance(500ms);
    menuBarReads = 0;

    QVariantMap userInfo;
    userInfo.insert(WorkspaceNotifications::BundleIdentifierKey, EditorId);
    WorkspaceNotifications::notificationCenter().post(
        WorkspaceNotifications::DidLaunchApplicationNotification, nullptr, userInfo);
    advance(500ms);
    EXPECT_EQ(menuBarReads, 1);
    for (int step = 1; step <= 11; ++step) {
        advance(1500ms);
        advance(500ms);
        EXPECT_EQ(menuBarReads, 1 + step) << "step " << step;
    }
    advance(30s);
    EXPECT_EQ(menuBarReads, 12);

    // A chain ends as soon as a tree arrives.
    WorkspaceNotifications::notificationCenter().post(
        WorkspaceNotifications::DidLaunchApplicationNotification, nullptr, userInfo);
    advance(500ms);
    advance(2000ms);
    failMenuBarReads = false;
    advance(2000ms);
    EXPECT_TRUE(controller->topLevelMenuItems());
    const int reads = menuBarReads;
    advance(30s);
    EXPECT_EQ(menuBarReads, reads);
}

// Activation empties the cache of the activated application: the edited one is read
// again half a second later, another listed one on its next selection.
TEST_F(ControllerTest, ActivationDropsTheActivatedApplicationsCache)
{
    auto controller = makeController();
    select(*controller, ViewerId);
    advance(500ms);
    select(*controller, EditorId);
    advance(500ms);
    ASSERT_TRUE(listed(*controller, ViewerId)->menuCache());
    ASSERT_TRUE(controller->topLevelMenuItems());

    QVariantMap userInfo;
    userInfo.insert(WorkspaceNotifications::BundleIdentifierKey, ViewerId);
    WorkspaceNotifications::notificationCenter().post(
        WorkspaceNotifications::DidActivateApplicationNotification, nullptr, userInfo);
    EXPECT_FALSE(listed(*controller, ViewerId)->menuCache());
    EXPECT_TRUE(controller->topLevelMenuItems());

    const int reads = menuBarReads;
    userInfo.insert(WorkspaceNotifications::BundleIdentifierKey, EditorId);
    WorkspaceNotifications::notificationCenter().post(
        WorkspaceNotifications::DidActivateApplicationNotification, nullptr, userInfo);
    EXPECT_FALSE(controller->topLevelMenuItems());
    advance(500ms);
    EXPECT_EQ(menuBarReads, reads + 1);
    EXPECT_TRUE(controller->topLevelMenuItems());
}

// Activations of other applications are not seen here, so our own stands in for the
// edited application's: a tree read before it was relaunched with other menus is read
// again half a second after Keylooms becomes active.
TEST_F(ControllerTest, OwnActivationReadsTheEditedApplicationsTreeAgain)
{
    auto controller = makeController();
    select(*controller, EditorId);
    advance(500ms);
    ASSERT_TRUE(controller->topLevelMenuItems());
    env.source->setTree(4101,
        menuBar({ menu(QStringLiteral("Editor"), { item(QStringLiteral("Quit Editor")) }),
            menu(QStringLiteral("Window"), { item(QStringLiteral("Minimize")) }) }));
    const int reads = menuBarReads;

    NotificationCenter::defaultCenter().post(ApplicationNotifications::DidBecomeActiveNotification);
    EditorEnvironment::settle();
    EXPECT_FALSE(listed(*controller, EditorId)->menuCache());
    advance(500ms);
    EXPECT_EQ(menuBarReads, reads + 1);
    ASSERT_TRUE(controller->topLevelMenuItems());
    QStringList menus;
    for (const auto &top : *controller->topLevelMenuItems())
        menus.append(top->title());
    EXPECT_TRUE(menus.contains(QStringLiteral("Window"))) << menus.join(u',').toStdString();
    EXPECT_FALSE(menus.contains(QStringLiteral("File")));
}

// A read whose application is no longer edited is neither shown nor cached; the
// synchronous read publishes before it returns.
TEST_F(ControllerTest, ReadsForAnotherApplicationAreDropped)
{
    auto controller = makeController();
    select(*controller, EditorId);
    controller->_loadApplicationMenuItems(false); // flattening on the pool
    select(*controller, ViewerId);
    EditorEnvironment::settle();
    EXPECT_FALSE(listed(*controller, EditorId)->menuCache());
    EXPECT_FALSE(controller->topLevelMenuItems());

    const quint64 generation = controller->validationRequest();
    controller->_loadApplicationMenuItems(true);
    ASSERT_TRUE(controller->topLevelMenuItems());
    EXPECT_EQ(controller->topLevelMenuItems()->first()->title(), QStringLiteral("View"));
    EXPECT_TRUE(listed(*controller, ViewerId)->menuCache());
    EXPECT_GT(controller->validationRequest(), generation);
}

// Warnings reach the rows once the tree is read; the placeholder leaves a list of two.
TEST_F(ControllerTest, ValidationWarnsRowsAgainstEachOtherAndTheTree)
{
    env.writeShortcuts(EditorId, entries({ { "Export", "@e" }, { "Close", "@w" } }));
    auto controller = makeController();
    select(*controller, EditorId);
    const auto rows = *controller->keylooms();
    ASSERT_EQ(titles(rows), (QStringList { "Close", "Export" }));
    EXPECT_TRUE(rows.at(1)->warningMessage().isNull()); // no tree yet

    advance(500ms);
    EXPECT_EQ(rows.at(1)->warningMessage(),
        QStringLiteral("This menu item title is ambiguous. Do you mean 'Edit→Export' or 'View→Export' ?"));
    EXPECT_EQ(controller->keyloomsArrayController()->data(
                  controller->keyloomsArrayController()->index(1, 0), KLXShortcutsTableModel::WarningMessageRole),
        rows.at(1)->warningMessage());
    EXPECT_TRUE(rows.at(0)->warningMessage().isNull());

    // A placeholder beside another row leaves after the pass.
    select(*controller, PainterId);
    ASSERT_EQ(titles(controller->keylooms()), QStringList { "<none>" });
    auto added = std::make_shared<KLXKeyloom>(PainterId, QStringLiteral("Quit Painter"), QStringLiteral("@q"));
    controller->setKeylooms(Controller::Keylooms { controller->keylooms()->first(), added });
    EditorEnvironment::settle();
    EXPECT_EQ(titles(controller->keylooms()), QStringList { "Quit Painter" });
}

// A pass overtaken by a later edit never reaches the rows.
TEST_F(ControllerTest, StalePassesAreDropped)
{
    env.writeShortcuts(EditorId, entries({ { "Close", "@w" } }));
    auto controller = makeController();
    select(*controller, EditorId);
    auto first = controller->keylooms()->first();
    auto second = std::make_shared<KLXKeyloom>(EditorId, QStringLiteral("Close"), QStringLiteral("@x"));
    controller->setKeylooms(Controller::Keylooms { first, second });
    EditorEnvironment::settle();
    ASSERT_FALSE(second->warningMessage().isNull());

    // Pass g1 ends with a conflict-free reading; its result waits on the main queue while
    // the user gives the row back its conflicting title and pass g2 is held up.
    second->setTitle(QStringLiteral("Open"));
    controller->validateShortcuts();
    QThreadPool::globalInstance()->waitForDone();
    second->setTitle(QStringLiteral("Close"));
    QSemaphore hold;
    const int threads = QThreadPool::globalInstance()->maxThreadCount();
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    QThreadPool::globalInstance()->start([&hold] { hold.acquire(); });
    controller->validateShortcuts();
    QCoreApplication::processEvents();
    EXPECT_FALSE(second->warningMessage().isNull()) << "the stale pass cleared the warning";
    hold.release();
    QThreadPool::globalInstance()->waitForDone();
    QThreadPool::globalInstance()->setMaxThreadCount(threads);
    EditorEnvironment::settle();
    EXPECT_EQ(second->warningMessage(),
        QStringLiteral("You have configured two different shortcuts for the same menu item. Only one can be saved."));

    // A result for rows that were replaced meanwhile is dropped as well.
    controller->validateShortcuts();
    QThreadPool::globalInstance()->waitForDone();
    auto third = std::make_shared<KLXKeyloom>(EditorId, QStringLiteral("Open"), QStringLiteral("@o"));
    third->setWarningMessage(QStringLiteral("old"));
    controller->setKeylooms(Controller::Keylooms { third });
    EditorEnvironment::settle();
    EXPECT_TRUE(third->warningMessage().isNull());
}

// Rows copied in one application and pasted into another take the target's identifier,
// are written there at once and end up selected; a row whose title the target has
// already gets the conflict warning.
TEST_F(ControllerTest, CopyAndPasteBetweenApplications)
{
    env.writeShortcuts(EditorId, entries({ { "Close", "@w" }, { "Copy", "@c" } }));
    env.writeShortcuts(ViewerId, entries({ { "Copy", "@k" } }));
    auto controller = makeController();
    select(*controller, EditorId);
    EXPECT_FALSE(controller->canCopy());
    controller->keyloomsSelectionModel()->select(controller->keyloomsArrayController()->index(0, 0),
        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    controller->keyloomsSelectionModel()->select(controller->keyloomsArrayController()->index(1, 0),
        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_TRUE(controller->canCopy());
    EXPECT_TRUE(controller->validateAction(Controller::CopyAction));
    controller->copy();

    select(*controller, ViewerId);
    controller->windowDidUpdate(Notification {});
    EXPECT_TRUE(controller->canPaste());
    EXPECT_TRUE(controller->validateAction(Controller::PasteAction));
    controller->paste();
    EditorEnvironment::settle();
    EXPECT_EQ(titles(controller->keylooms()), (QStringList { "Copy", "Close", "Copy" }));
    for (const auto &row : *controller->keylooms())
        EXPECT_EQ(row->bundleIdentifier(), ViewerId);
    EXPECT_EQ(env.savedShortcuts(ViewerId), PropertyList(entries({ { "Copy", "@k" }, { "Close", "@w" } })));
    EXPECT_TRUE(controller->needsSaving()); // the repeated title was skipped
    EXPECT_EQ(controller->keylooms()->at(2)->warningMessage(),
        QStringLiteral("You have configured two different shortcuts for the same menu item. Only one can be saved."));
    EXPECT_EQ(controller->selectedKeylooms(), controller->keylooms()->mid(1));

    // Into All Applications: no identifier, the global domain.
    select(*controller, QString());
    controller->paste();
    EXPECT_EQ(env.savedShortcuts(QStringLiteral(".GlobalPreferences")),
        PropertyList(entries({ { "Close", "@w" }, { "Copy", "@c" } })));
    EXPECT_EQ(env.distributed->postsNamed(KLXKeyloom::DidChangeNotificationName).size(), 2);
}

// Foreign or malformed pasteboard contents never enable Paste nor add rows; pasted rows
// beyond the bounds are dropped.
TEST_F(ControllerTest, PasteTakesOnlyWellFormedRows)
{
    env.writeShortcuts(EditorId, entries({ { "Close", "@w" } }));
    auto controller = makeController();
    select(*controller, EditorId);
    const struct
    {
        const char *name;
        QString type;
        QByteArray data;
    } cases[] = {
        { "text", Pasteboard::StringType, "Close" },
        { "not a property list", KLXKeyloom::PasteboardType, "garbage" },
        { "wrong types", KLXKeyloom::PasteboardType,
            PropertyList(PropertyList::Array { PropertyList::integer(4), PropertyList(QStringLiteral("x")) })
                .serialize(PropertyList::Format::Xml) },
    };
    for (const auto &c : cases) {
        env.pasteboard->simulateExternalCopy(c.type, c.data);
        controller->windowDidUpdate(Notification {});
        EXPECT_FALSE(controller->canPaste()) << c.name;
        controller->paste();
        EXPECT_EQ(titles(controller->keylooms()), QStringList { "Close" }) << c.name;
    }

    PropertyList::Array items;
    Dictionary hostile;
    hostile.insert(QStringLiteral("title"), PropertyList(QString(20000, QLatin1Char('x'))));
    items.append(PropertyList(hostile));
    Dictionary fine;
    fine.insert(QStringLiteral("title"), PropertyList(QStringLiteral("Open")));
    fine.insert(QStringLiteral("keyEquivalent"), PropertyList::integer(3));
    fine.insert(QStringLiteral("bundleIdentifier"), PropertyList(QStringLiteral("com.other")));
    items.append(PropertyList(fine));
    env.pasteboard->simulateExternalCopy(KLXKeyloom::PasteboardType, PropertyList(items).serialize(PropertyList::Format::Xml));
    controller->windowDidUpdate(Notification {});
    EXPECT_TRUE(controller->canPaste());
    controller->paste();
    ASSERT_EQ(titles(controller->keylooms()), (QStringList { "Close", "Open" }));
    EXPECT_EQ(controller->keylooms()->at(1)->bundleIdentifier(), EditorId);
    EXPECT_TRUE(controller->keylooms()->at(1)->keyEquivalent().isNull());
}

// Adding reuses the placeholder, then adds one empty row per command and never saves;
// removing saves and selects the row that took the first removed row's place.
TEST_F(ControllerTest, AddingAndRemovingRows)
{
    auto controller = makeController();
    controller->resize(700, 400);
    controller->show();
    QApplication::setActiveWindow(controller.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(controller.get()));
    select(*controller, ViewerId);
    controller->addShortcutAction();
    controller->addShortcutAction();
    EXPECT_EQ(controller->keylooms()->size(), 1);
    EXPECT_EQ(controller->selectedKeylooms(), *controller->keylooms());
    // The title editor is open on the placeholder: the user types a title.
    auto *editor = controller->keyloomsTableView()->viewport()->findChild<QLineEdit *>();
    ASSERT_TRUE(editor);
    editor->setFocus();
    QTest::keyClicks(editor, QStringLiteral("Zoom"));
    QTest::keyClick(editor, Qt::Key_Return);
    EditorEnvironment::settle(); // the delegate commits on a later turn
    const QByteArray saved = env.home.readFile(EditorEnvironment::preferencesFile(ViewerId));
    controller->addShortcutAction();
    controller->addShortcutAction();
    EditorEnvironment::settle();
    ASSERT_EQ(titles(controller->keylooms()), (QStringList { "Zoom", "", "" }));
    EXPECT_EQ(controller->selectedKeylooms(), controller->keylooms()->mid(2));
    EXPECT_FALSE(controller->keylooms()->at(1)->isPlaceholder());
    // The finished title edit saved; adding rows did not.
    EXPECT_EQ(env.home.readFile(EditorEnvironment::preferencesFile(ViewerId)), saved);

    env.writeShortcuts(EditorId, entries({ { "A", "@a" }, { "B", "@b" }, { "C", "@c" } }));
    select(*controller, EditorId);
    controller->keyloomsSelectionModel()->select(controller->keyloomsArrayController()->index(2, 0),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    controller->removeShortcutAction();
    EXPECT_EQ(titles(controller->keylooms()), (QStringList { "A", "B" }));
    EXPECT_EQ(titles(controller->selectedKeylooms()), QStringList { "B" });
    EXPECT_EQ(env.savedShortcuts(EditorId), PropertyList(entries({ { "A", "@a" }, { "B", "@b" } })));
    controller->keyloomsSelectionModel()->select(controller->keyloomsArrayController()->index(0, 0),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    controller->removeShortcutAction();
    EXPECT_EQ(titles(controller->selectedKeylooms()), QStringList { "B" });
    controller->removeShortcutAction();
    EXPECT_TRUE(controller->keylooms()->isEmpty());
    EXPECT_EQ(env.savedShortcuts(EditorId), PropertyList(Dictionary()));
}

// Without Full Disk Access, adding, removing and pasting show the alert and change nothing.
TEST_F(ControllerTest, EditingOperationsNeedFullDiskAccess)
{
    env.writeShortcuts(EditorId, entries({ { "Close", "@w" } }));
    auto controller = makeController();
    select(*controller, EditorId);
    controller->keyloomsSelectionModel()->select(controller->keyloomsArrayController()->index(0, 0),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    controller->copy();
    env.setPermission(PermoraPrivacyFullDiskAccess, false);
    for (int i = 0; i < 3; ++i)
        env.alerts.answerNext(Alert::SecondButtonReturn);
    controller->addShortcutAction();
    controller->removeShortcutAction();
    controller->paste();
    EXPECT_EQ(titles(controller->keylooms()), QStringList { "Close" });
    ASSERT_EQ(env.alerts.presented().size(), 3u);
    const auto &alert = env.alerts.presented().front();
    EXPECT_EQ(alert.messageText, QStringLiteral("Full Disk Access"));
    EXPECT_EQ(alert.informativeText,
        QStringLiteral("Keylooms needs “Full Disk Access” permissions in order to edit keyboard shortcuts."));
    EXPECT_EQ(alert.buttons, (QStringList { "Grant Permission", "Cancel" }));
}

// Menu validation, action by action.
TEST_F(ControllerTest, MenuItemsAreValidatedFromTheState)
{
    env.writeShortcuts(EditorId, entries({ { "Close", "@w" } }));
    auto controller = makeController();
    select(*controller, EditorId);
    EXPECT_TRUE(controller->validateMenuItem(Controller::SelectApplicationAction));
    EXPECT_TRUE(controller->validateMenuItem(
        Controller::SelectApplicationAction, QVariant::fromValue(controller->allApplicationsApplication())));
    EXPECT_FALSE(controller->validateMenuItem(Controller::SelectApplicationAction, QVariant(QStringLiteral("x"))));
    EXPECT_TRUE(controller->validateMenuItem(Controller::ImportAction));
    EXPECT_FALSE(controller->validateMenuItem(Controller::CreateRequestAction));
    EXPECT_TRUE(controller->validateMenuItem(Controller::ExportAllAction));
    EXPECT_TRUE(controller->validateMenuItem(QStringLiteral("somethingElse:")));

    controller->keyloomsSelectionModel()->select(controller->keyloomsArrayController()->index(0, 0),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    EXPECT_TRUE(controller->validateMenuItem(Controller::CreateRequestAction));
    // An edit in place changes what can be requested at once.
    controller->keylooms()->first()->setTitle(QString());
    controller->keylooms()->first()->setKeyEquivalent(QString());
    controller->keyloomsDidChange({ controller->keylooms()->first().get() });
    EXPECT_FALSE(controller->validateMenuItem(Controller::CreateRequestAction));
    EXPECT_FALSE(controller->canExportAll());

    controller->setSelectedSidebarApplications({ listed(*controller, EditorId), listed(*controller, ViewerId) });
    EditorEnvironment::settle();
    EXPECT_FALSE(controller->validateMenuItem(Controller::ImportAction));
    EXPECT_FALSE(controller->validateMenuItem(Controller::CopyAction));
    EXPECT_TRUE(controller->validateMenuItem(Controller::ExportSelectedAction));
}

// Choosing by path: a listed identifier in any letter case selects the listed record, a
// new one is added and stays, a folder that is no application only beeps.
TEST_F(ControllerTest, ChoosingAnApplicationByPath)
{
    const QString viewer = env.home.filePath(QStringLiteral("Applications/Viewer.app"));
    env.home.writeFile(QStringLiteral("Applications/Viewer.app/Contents/Info.plist"),
        PropertyList(entries({ { "CFBundleIdentifier", "COM.EXAMPLE.VIEWER" } })).serialize(PropertyList::Format::Xml));
    env.home.writeFile(QStringLiteral("Applications/Notes.app/Contents/Info.plist"),
        PropertyList(entries({ { "CFBundleIdentifier", "com.example.Notes" }, { "CFBundleDisplayName", "Notes" } }))
            .serialize(PropertyList::Format::Xml));
    auto controller = makeController();
    const qsizetype count = controller->applications().size();

    controller->selectApplicationWithPath(viewer);
    EXPECT_EQ(controller->application(), listed(*controller, ViewerId));
    EXPECT_EQ(controller->applications().size(), count);

    env.panels.chooseNext({ env.home.filePath(QStringLiteral("Applications/Notes.app")) });
    controller->selectOtherApplication();
    EditorEnvironment::settle();
    ASSERT_EQ(env.panels.openPanels().size(), 1u);
    EXPECT_EQ(env.panels.openPanels().front().prompt, QStringLiteral("Select"));
    EXPECT_EQ(env.panels.openPanels().front().message, QStringLiteral("Select an application"));
    EXPECT_EQ(env.panels.openPanels().front().allowedFileExtensions, QStringList { "app" });
    ASSERT_TRUE(controller->application());
    EXPECT_EQ(controller->application()->localizedName(), QStringLiteral("Notes"));
    EXPECT_EQ(controller->applications().size(), count + 1);
    controller->loadApplications();
    EXPECT_TRUE(listed(*controller, QStringLiteral("com.example.Notes")));

    const auto edited = controller->application();
    controller->selectApplicationWithPath(env.home.filePath(QStringLiteral("Library")));
    EXPECT_EQ(env.alerts.beepCount(), 1);
    EXPECT_EQ(controller->application(), edited);
    EXPECT_EQ(controller->applications().size(), count + 1);
}

// Choosing something that is no application with "Other…" says so in an alert that names
// it and gives the reason, and logs it; nothing is selected or added.
TEST_F(ControllerTest, OtherApplicationThatIsNoApplicationIsExplained)
{
    env.home.writeFile(QStringLiteral("Applications/Plain.app/Contents/Info.plist"),
        PropertyList(entries({ { "CFBundleName", "Plain" } })).serialize(PropertyList::Format::Xml));
    env.home.writeFile(QStringLiteral("Applications/Empty.app/readme.txt"), "not a bundle");
    auto controller = makeController();
    const auto edited = controller->application();
    const qsizetype count = controller->applications().size();
    const struct
    {
        const char *folder;
        const char *reason;
    } cases[] = {
        { "Plain.app", "Its Info.plist names no bundle identifier" },
        { "Empty.app", "It is not an application bundle" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.folder);
        const QString path = env.home.filePath(QStringLiteral("Applications/") + QString::fromLatin1(c.folder));
        SystemLogCapture log;
        env.panels.chooseNext({ path });
        env.alerts.answerNext(Alert::FirstButtonReturn);
        controller->selectOtherApplication();
        EditorEnvironment::settle();
        ASSERT_FALSE(env.alerts.presented().empty());
        const auto &alert = env.alerts.last();
        EXPECT_EQ(alert.messageText, QStringLiteral("“%1” is not an application.").arg(QString::fromLatin1(c.folder)));
        EXPECT_TRUE(alert.informativeText.startsWith(QString::fromLatin1(c.reason))) << alert.informativeText.toStdString();
        EXPECT_EQ(alert.buttons, QStringList { "OK" });
        ASSERT_EQ(log.lines().size(), 1);
        EXPECT_TRUE(log.lines().first().contains(path));
        EXPECT_EQ(env.alerts.beepCount(), 0);
        EXPECT_EQ(controller->application(), edited);
        EXPECT_EQ(controller->applications().size(), count);
    }
}

// The sidebar keeps its records and the selection across rebuilds caused by launches.
TEST_F(ControllerTest, LaunchesRebuildTheSidebarWithoutLosingTheSelection)
{
    auto controller = makeController();
    select(*controller, ViewerId);
    const auto viewer = controller->application();
    const quint64 generation = controller->validationRequest();
    env.workspace.addRunningApplication(QStringLiteral("com.example.Aardvark"), 4200, QStringLiteral("Aardvark"));
    QVariantMap userInfo;
    userInfo.insert(WorkspaceNotifications::BundleIdentifierKey, QStringLiteral("com.example.Aardvark"));
    WorkspaceNotifications::notificationCenter().post(
        WorkspaceNotifications::DidLaunchApplicationNotification, nullptr, userInfo);
    EditorEnvironment::settle();
    EXPECT_TRUE(listed(*controller, QStringLiteral("com.example.Aardvark")));
    EXPECT_EQ(controller->application(), viewer);
    EXPECT_EQ(controller->selectedSidebarApplications(), Controller::Applications { viewer });
    EXPECT_EQ(controller->validationRequest(), generation); // nothing was reloaded
}
