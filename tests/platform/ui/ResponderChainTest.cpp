/*
 * Checks which responder an action reaches and when the items bound to it are enabled. The tests
 * build chains from recording handlers, some of them widgets, with an application responder at the
 * end, then send actions by name or trigger bound items and look at what each handler recorded.
 * The application responder is shared by the whole program and here lives on a test's stack, so
 * each test sets it back to null before it ends.
 */
#include "platform/ui/ResponderChain.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QToolButton>
#include <QMenu>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// Handles the actions it is given and records what it performed.
struct Handler : Responder
{
    explicit Handler(QStringList handled, bool enabled = true)
        : handled(std::move(handled))
        , enabled(enabled)
    {
    }
    bool respondsToAction(const QString &action) const override { return handled.contains(action); }
    void performAction(const QString &action, QObject *) override { performed << action; }
    // One flag answers for every action, so flipping it changes the state of all items this
    // handler would serve.
    bool validateAction(const QString &) const override { return enabled; }
    Responder *nextResponder() const override { return next; }

    QStringList handled;
    bool enabled;
    QStringList performed;
    // Borrowed, not owned; null ends this handler's part of the chain.
    Responder *next = nullptr;
};

// Being a widget and a responder at once lets the chain find it where it looks at widgets, as with
// the active window.
class ResponderWindow : public QWidget, public Handler
{
public:
    explicit ResponderWindow(QStringList handled)
        : Handler(std::move(handled))
    {
    }
};

class ResponderField : public QLineEdit, public Handler
{
public:
    ResponderField(QStringList handled, QWidget *parent)
        : QLineEdit(parent)
        , Handler(std::move(handled))
    {
    }
};

TEST(ResponderChainTest, ActionsGoToTheFirstHandlerFromFocusToTheApplication)
{
    // The field below handles "copy:" as well, so the first case shows which of the two wins.
    Handler application({ QStringLiteral("copy:"), QStringLiteral("quit:") });
    ResponderChain::setApplicationResponder(&application);
    Handler content({ QStringLiteral("exportAll:") });
    ResponderWindow window({ QStringLiteral("paste:") });
    window.next = &content;
    auto *field = new ResponderField({ QStringLiteral("copy:") }, &window);
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(field);
    window.show();
    QApplication::setActiveWindow(&window);
    field->setFocus();
    // Qt reports a focus widget only within the active window, so the window is activated before
    // the field takes focus. The cases below mean nothing unless this holds.
    ASSERT_EQ(QApplication::focusWidget(), field);

    const struct
    {
        const char *action;
        Handler *target;
    } cases[] = {
        { "copy:", field },             // the focus widget before the application
        { "paste:", &window },          // the window
        { "exportAll:", &content },     // the window's next responder
        { "quit:", &application },      // the application at the end
        { "unknown:", nullptr },
    };
    for (const auto &c : cases) {
        const QString action = QString::fromLatin1(c.action);
        EXPECT_EQ(ResponderChain::targetForAction(action), c.target) << c.action;
        // Sending reports whether a handler was found: true for the first four cases, false for
        // "unknown:", where there is no record to look at.
        EXPECT_EQ(ResponderChain::sendAction(action, nullptr), c.target != nullptr) << c.action;
        if (c.target) {
            EXPECT_EQ(c.target->performed.last(), action);
        }
    }

    // Bound items are enabled by their handler before their menu shows.
    QMenu menu;
    QAction *exportAll = menu.addAction(QStringLiteral("Export"));
    QAction *unknown = menu.addAction(QStringLiteral("Nobody"));
    ResponderChain::bindAction(exportAll, QStringLiteral("exportAll:"));
    ResponderChain::bindAction(unknown, QStringLiteral("unknown:"));
    ResponderChain::validateBeforeShowing(&menu);
    content.enabled = false;
    // Emitted by hand, so that the validation tied to showing the menu runs without a popup
    // opening.
    emit menu.aboutToShow();
    EXPECT_FALSE(exportAll->isEnabled());
    // No handler in the chain takes this action, and an item without a target is disabled.
    EXPECT_FALSE(unknown->isEnabled());
    content.enabled = true;
    ResponderChain::revalidate();
    EXPECT_TRUE(exportAll->isEnabled());
    exportAll->trigger();
    // One from the loop over the cases and one from the trigger just above.
    EXPECT_EQ(content.performed.size(), 2);
    ResponderChain::setApplicationResponder(nullptr);
}

TEST(ResponderChainTest, APlainTextFieldAnswersTheEditingActions)
{
    Handler application({ QStringLiteral("copy:"), QStringLiteral("quit:") });
    ResponderChain::setApplicationResponder(&application);
    QWidget window;
    // A plain QLineEdit is no Responder, so the chain itself has to answer the editing actions on
    // its behalf.
    auto *field = new QLineEdit(QStringLiteral("hello world"), &window);
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(field);
    window.show();
    QApplication::setActiveWindow(&window);
    field->setFocus();

    field->deselect();
    // The application handles "copy:" too and is enabled, yet the answer is false: the focused
    // field is the target, and its refusal is not passed on to the next handler.
    EXPECT_FALSE(ResponderChain::validate(QStringLiteral("copy:"))); // nothing selected
    EXPECT_TRUE(ResponderChain::sendAction(QStringLiteral("selectAll:"), nullptr));
    EXPECT_EQ(field->selectedText(), QStringLiteral("hello world"));
    // "selectAll:" has just selected the text, so there is something to cut, and "delete:" then
    // removes all of it.
    EXPECT_TRUE(ResponderChain::validate(QStringLiteral("cut:")));
    EXPECT_TRUE(ResponderChain::sendAction(QStringLiteral("delete:"), nullptr));
    EXPECT_TRUE(field->text().isEmpty());
    field->setReadOnly(true);
    EXPECT_FALSE(ResponderChain::validate(QStringLiteral("paste:")));
    // Other actions pass the field by.
    EXPECT_EQ(ResponderChain::targetForAction(QStringLiteral("quit:")), &application);
    // Asking for a target performs nothing, and the editing actions sent above stopped at the
    // field.
    EXPECT_TRUE(application.performed.isEmpty());
    ResponderChain::setApplicationResponder(nullptr);
}

// A menu item of a window's menu bar reaches that window's chain while another window
// is active or none is, and follows the active window when it changes; a button's item
// starts from the button, wherever the focus is.
TEST(ResponderChainTest, MenuBarItemsReachTheirWindowAndButtonsStartWhereTheySit)
{
    Handler application({ QStringLiteral("quit:") });
    ResponderChain::setApplicationResponder(&application);
    QMainWindow main;
    auto *content = new ResponderWindow({ QStringLiteral("exportAll:"), QStringLiteral("addShortcutAction:") });
    content->setParent(&main);
    main.setCentralWidget(content);
    auto *bar = new QMenuBar(&main);
    main.setMenuBar(bar);
    QAction *exportAll = bar->addMenu(QStringLiteral("File"))->addAction(QStringLiteral("Export"));
    // Bound without an origin: the item finds its window through the menu bar it sits in.
    ResponderChain::bindAction(exportAll, QStringLiteral("exportAll:"));
    auto *button = new QToolButton(content);
    auto *add = new QAction(QStringLiteral("+"), button);
    // This action is in no menu bar, so the button is given as the place where the search starts;
    // from there it reaches the content widget around it.
    ResponderChain::bindAction(add, QStringLiteral("addShortcutAction:"), button);
    main.show();

    content->enabled = false;
    ResponderChain::revalidate();
    EXPECT_FALSE(exportAll->isEnabled());
    content->enabled = true;
    // Handles nothing, so while it is active the Export item can be enabled only through its own
    // window.
    ResponderWindow dialog({});
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    QApplication::processEvents();
    EXPECT_TRUE(exportAll->isEnabled()); // revalidated when the active window changed
    // Changed before the active window goes away and with no call to revalidate, so the item can
    // turn disabled below only if the change of window itself triggers validation.
    content->enabled = false;
    dialog.hide();
    QApplication::setActiveWindow(nullptr);
    QApplication::processEvents();
    EXPECT_FALSE(exportAll->isEnabled()); // and again when none is left active
    content->enabled = true;
    ResponderChain::revalidate();
    EXPECT_TRUE(exportAll->isEnabled());
    exportAll->trigger();
    add->trigger();
    // Each trigger arrived once and in order, although neither the main window nor the button was
    // active or focused by the test.
    EXPECT_EQ(content->performed, (QStringList { QStringLiteral("exportAll:"), QStringLiteral("addShortcutAction:") }));
    // Without a menu bar or an origin, an item has only the active chain.
    EXPECT_EQ(ResponderChain::targetForAction(QStringLiteral("exportAll:")), nullptr);
    ResponderChain::setApplicationResponder(nullptr);
}

} // namespace
