/*
 * Checks sources that expose menus as trees of elements, read by attribute name through one common
 * interface. The first test builds real Qt menus and walks them from application to bar, menus and
 * items; the second sends two process ids through a routing source; the third reads a JSON tree
 * and injects errors and delays timed on a manual clock. The helpers at the top turn a value of
 * the wrong type into an empty string, an empty array or a null element.
 */
#include "MenuTreeJson.h"

#include "platform/accessibility/AXAttributes.h"
#include "platform/accessibility/FixtureAccessibilitySource.h"
#include "platform/accessibility/MenuBarAccessibilitySource.h"
#include "platform/accessibility/SystemAccessibilitySource.h"
#include "support/runtime/ManualScheduler.h"

#include <QAction>
#include <QCoreApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include <gtest/gtest.h>

using namespace MenuTreeJson;

namespace {
// Returns whatever copyAttributeValue left in a fresh AXValue, even when the call failed; pass
// error where a test must tell an absent value from a refused attribute.
AXValue attribute(AccessibilitySource &source, const AXElement &element, const QString &name, AXError *error = nullptr)
{
    AXValue value;
    const AXError result = source.copyAttributeValue(element, name, &value);
    if (error)
        *error = result;
    return value;
}

// A value that is not a string becomes a null QString, which Qt compares equal to an empty one, so
// a check against QString() cannot tell a missing attribute from an empty string.
QString stringOf(const AXValue &value)
{
    return value.asString() ? *value.asString() : QString();
}

AXValue::Array childrenOf(AccessibilitySource &source, const AXElement &element)
{
    const AXValue value = attribute(source, element, AXAttributes::Children);
    return value.asArray() ? *value.asArray() : AXValue::Array();
}

// The item elements of the menu a menu bar item or menu item opens.
AXValue::Array itemsOf(AccessibilitySource &source, const AXElement &element)
{
    // The path has two steps: the sole child of the element is the menu, and the children of that
    // menu are the items. No child, several children or a child that is not an element give an
    // empty array.
    const AXValue::Array menus = childrenOf(source, element);
    return menus.size() == 1 && menus.first().asElement() ? childrenOf(source, *menus.first().asElement())
                                                          : AXValue::Array();
}

// Returns the first element whose title matches exactly, skipping entries that are not elements.
// Without a match the result is a null element, which callers can test with isNull().
AXElement elementTitled(AccessibilitySource &source, const AXValue::Array &elements, const QString &title)
{
    for (const AXValue &value : elements) {
        if (const AXElement *element = value.asElement();
            element && stringOf(attribute(source, *element, AXAttributes::Title)) == title)
            return *element;
    }
    return {};
}
} // namespace

// Builds the menus with Qt calls and reads them back through the source alone. The File menu is
// deleted last, because that leaves its elements without an object.
TEST(MenuBarAccessibilitySourceTest, ReadsTheProgramsOwnMenusWithRealShortcuts)
{
    QMainWindow window;
    QMenu *file = window.menuBar()->addMenu(QStringLiteral("&File"));
    file->addAction(QStringLiteral("&Open…"))->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    file->addSeparator();
    file->addMenu(QStringLiteral("Recent"))->addAction(QStringLiteral("Clear"));
    file->addAction(QStringLiteral("Hidden"))->setVisible(false);
    // The doubled ampersand stands for a literal one, so the title read back is "Save & Close",
    // while the single ones above only mark mnemonics and disappear.
    file->addAction(QStringLiteral("Save && Close"))->setShortcut(QKeySequence(QStringLiteral("Ctrl+K, Ctrl+C")));
    QMenu *view = window.menuBar()->addMenu(QStringLiteral("View"));
    QAction *toolbar = view->addAction(QStringLiteral("Show Toolbar"));
    toolbar->setCheckable(true);
    toolbar->setChecked(true);
    toolbar->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_T));
    view->addAction(QStringLiteral("Full Screen"))->setShortcut(QKeySequence(Qt::CTRL | Qt::META | Qt::Key_F));
    view->addAction(QStringLiteral("Leave"))->setShortcut(QKeySequence(Qt::Key_Escape));
    view->addAction(QStringLiteral("Help Page"))->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F1));

    MenuBarAccessibilitySource source; // finds the main window's bar by itself
    AXElement application;
    ASSERT_EQ(source.createApplication(QCoreApplication::applicationPid(), &application), AXError::Success);
    EXPECT_EQ(source.createApplication(QCoreApplication::applicationPid() + 1, nullptr), AXError::CannotComplete);
    const AXValue bar = attribute(source, application, AXAttributes::MenuBar);
    ASSERT_TRUE(bar.asElement());
    const AXValue::Array menus = childrenOf(source, *bar.asElement());
    ASSERT_EQ(menus.size(), 2);
    EXPECT_EQ(stringOf(attribute(source, *menus.at(0).asElement(), AXAttributes::Role)), AXRoles::MenuBarItem);
    EXPECT_EQ(stringOf(attribute(source, *menus.at(0).asElement(), AXAttributes::Title)), QStringLiteral("File"));

    const AXValue::Array fileItems = itemsOf(source, *menus.at(0).asElement());
    // The four are Open, the separator, Recent and Save & Close: a separator takes up an index of
    // its own and has no title.
    ASSERT_EQ(fileItems.size(), 4); // the hidden action is not shown
    const AXElement open = elementTitled(source, fileItems, QStringLiteral("Open…"));
    ASSERT_FALSE(open.isNull());
    EXPECT_EQ(stringOf(attribute(source, open, AXAttributes::Role)), AXRoles::MenuItem);
    EXPECT_EQ(stringOf(attribute(source, open, AXAttributes::MenuItemCmdChar)), QStringLiteral("O"));
    EXPECT_EQ(attribute(source, open, AXAttributes::MenuItemCmdModifiers).asNumber(), 0.0);
    EXPECT_EQ(stringOf(attribute(source, *fileItems.at(1).asElement(), AXAttributes::Title)), QString());
    const AXElement recent = elementTitled(source, fileItems, QStringLiteral("Recent"));
    EXPECT_FALSE(elementTitled(source, itemsOf(source, recent), QStringLiteral("Clear")).isNull());
    AXError error;
    const AXElement saveClose = elementTitled(source, fileItems, QStringLiteral("Save & Close"));
    ASSERT_FALSE(saveClose.isNull());
    attribute(source, saveClose, AXAttributes::MenuItemCmdChar, &error);
    EXPECT_EQ(error, AXError::NoValue); // two strokes have no menu form

    const AXValue::Array viewItems = itemsOf(source, *menus.at(1).asElement());
    // Rows pair a View action with the values expected from its shortcut. Shift adds 1, Alt 2 and
    // Meta 4, and 8 marks a shortcut without Ctrl: Alt+F1 gives 2 | 8 = 10, while Ctrl+Meta+F
    // gives 4. Escape and F1 have no character and are reported by glyph number; -1 stands for no
    // glyph.
    const struct
    {
        const char *title;
        QString character;
        int glyph;
        int modifiers;
        bool checked;
    } rows[] = {
        { "Show Toolbar", QStringLiteral("T"), -1, 1, true },
        { "Full Screen", QStringLiteral("F"), -1, 4, false },
        { "Leave", QString(), 27, 8, false },
        { "Help Page", QString(), 111, 2 | 8, false },
    };
    for (const auto &row : rows) {
        const AXElement item = elementTitled(source, viewItems, QString::fromUtf8(row.title));
        ASSERT_FALSE(item.isNull()) << row.title;
        EXPECT_EQ(stringOf(attribute(source, item, AXAttributes::MenuItemCmdChar)), row.character) << row.title;
        const AXValue glyph = attribute(source, item, AXAttributes::MenuItemCmdGlyph);
        EXPECT_EQ(glyph.asNumber().value_or(-1), row.glyph) << row.title;
        // The number is optional, so a missing modifiers attribute fails here instead of passing
        // as 0.
        EXPECT_EQ(attribute(source, item, AXAttributes::MenuItemCmdModifiers).asNumber(), double(row.modifiers))
            << row.title;
        EXPECT_EQ(stringOf(attribute(source, item, AXAttributes::MenuItemMarkChar)),
            row.checked ? QString(QChar(0x2713)) : QString())
            << row.title;
    }

    // An element whose object is gone fails instead of crashing.
    delete file;
    // The element was handed out before the delete, and the menu owned the action behind it, so
    // the source has to notice the destroyed object from a stale element.
    EXPECT_EQ(source.copyAttributeValue(open, AXAttributes::Title, nullptr), AXError::InvalidUIElement);
}

// Process 77 is served by the fixture tree and the current process by the menu bar source. Both
// are read through the same calls on the routing source, so the menu title tells which one
// answered.
TEST(SystemAccessibilitySourceTest, RoutesThisProgramToItsOwnMenuBarAndOthersToFixtures)
{
    auto fixtures = std::make_shared<FixtureAccessibilitySource>([](qint64) { return QString(); });
    ASSERT_TRUE(fixtures->setTree(77, menuBar({ menu(QStringLiteral("Other"), { item(QStringLiteral("Thing")) }) })));
    SystemAccessibilitySource system(fixtures);
    QMainWindow window;
    window.menuBar()->addMenu(QStringLiteral("Mine"))->addAction(QStringLiteral("Own"));
    system.setOwnProcessSource(std::make_shared<MenuBarAccessibilitySource>(window.menuBar()));

    // Both pairs need the same type for the braced list to deduce, hence the qint64 around 77 to
    // match applicationPid().
    for (const auto &[process, title] : { std::pair { qint64(77), QStringLiteral("Other") },
             std::pair { QCoreApplication::applicationPid(), QStringLiteral("Mine") } }) {
        AXElement application;
        ASSERT_EQ(system.createApplication(process, &application), AXError::Success);
        const AXValue bar = attribute(system, application, AXAttributes::MenuBar);
        ASSERT_TRUE(bar.asElement());
        qint64 count = 0;
        ASSERT_EQ(system.attributeValueCount(*bar.asElement(), AXAttributes::Children, &count), AXError::Success);
        AXValue::Array menus;
        ASSERT_EQ(
            system.copyAttributeValues(*bar.asElement(), AXAttributes::Children, 0, count, &menus), AXError::Success);
        ASSERT_EQ(menus.size(), 1);
        EXPECT_EQ(stringOf(attribute(system, *menus.first().asElement(), AXAttributes::Title)), title);
    }
    // An element of an unknown source is refused.
    FixtureAccessibilitySource stranger;
    AXElement foreign;
    stranger.createApplication(5, &foreign);
    EXPECT_EQ(system.copyAttributeValue(foreign, AXAttributes::Role, nullptr), AXError::IllegalArgument);
}

TEST(FixtureAccessibilitySourceTest, AnswersAttributesAndInjectedFaults)
{
    ManualScheduler scheduler;
    FixtureAccessibilitySource source([](qint64) { return QString(); }, &scheduler);
    source.setMessagingTimeout(std::chrono::milliseconds(500));
    ASSERT_TRUE(source.setTree(9, R"({"AXRole": "AXMenuBar", "AXTitle": "Bar", "AXEnabled": true, "AXDescription": null,
               "AXChildren": [{"AXRole": "AXMenuBarItem", "AXTitle": "A"}, {"AXRole": "AXMenuBarItem", "AXTitle": "B"},
                              {"AXRole": "AXMenuBarItem", "AXTitle": "C"}]})"));
    QString parseError;
    // Rejected JSON must leave the earlier tree for process 9 in place, as the reads below still
    // use it.
    EXPECT_FALSE(source.setTree(9, "{ nope", &parseError));
    EXPECT_FALSE(parseError.isEmpty());

    AXElement application;
    ASSERT_EQ(source.createApplication(9, &application), AXError::Success);
    EXPECT_EQ(source.createApplication(0, nullptr), AXError::IllegalArgument);
    // Copies the element out, as the temporary AXValue that holds it ends with this statement.
    const AXElement bar = *attribute(source, application, AXAttributes::MenuBar).asElement();
    AXError error;
    // The tree lists AXDescription as null, which gives NoValue; AXValue is not listed at all,
    // which gives AttributeUnsupported.
    attribute(source, bar, QStringLiteral("AXDescription"), &error);
    EXPECT_EQ(error, AXError::NoValue);
    attribute(source, bar, QStringLiteral("AXValue"), &error);
    EXPECT_EQ(error, AXError::AttributeUnsupported);
    EXPECT_EQ(attribute(source, bar, AXAttributes::Enabled).asBoolean(), true);
    AXValue::Array range;
    // Asks for five children from index 1 of three, and the range is clipped to B and C. A start
    // past the end, such as 4 below, is an error and not an empty range.
    ASSERT_EQ(source.copyAttributeValues(bar, AXAttributes::Children, 1, 5, &range), AXError::Success);
    ASSERT_EQ(range.size(), 2);
    EXPECT_EQ(stringOf(attribute(source, *range.first().asElement(), AXAttributes::Title)), QStringLiteral("B"));
    EXPECT_EQ(source.copyAttributeValues(bar, AXAttributes::Children, 4, 1, &range), AXError::IllegalArgument);
    EXPECT_EQ(source.attributeValueCount(bar, AXAttributes::Title, nullptr), AXError::IllegalArgument);
    // Same element read twice is the same element.
    EXPECT_EQ(*attribute(source, application, AXAttributes::MenuBar).asElement(), bar);

    const struct
    {
        const char *name;
        FixtureFault fault;
        AXError expected;
        // Time the manual clock must advance during the read. A delay counts up to the messaging
        // timeout: 200 ms passes in full and succeeds, while 10 s is cut to 500 ms and ends in
        // CannotComplete, although the injected error is Success.
        std::chrono::milliseconds expectedWait;
    } rows[] = {
        { "failure", { AXError::Failure, {} }, AXError::Failure, std::chrono::milliseconds(0) },
        { "short delay", { AXError::Success, std::chrono::milliseconds(200) }, AXError::Success,
            std::chrono::milliseconds(200) },
        { "delay then failure", { AXError::APIDisabled, std::chrono::milliseconds(100) }, AXError::APIDisabled,
            std::chrono::milliseconds(100) },
        { "stall beyond the timeout", { AXError::Success, std::chrono::seconds(10) }, AXError::CannotComplete,
            std::chrono::milliseconds(500) },
    };
    for (const auto &row : rows) {
        // slept() is a running total, so a row is measured by the difference from here.
        const std::chrono::milliseconds sleptBefore = scheduler.manualClock().slept();
        // Setting the hook again replaces that of the previous row. The lambda refers to the row
        // in the table, so it is usable only while the table exists.
        source.setFaultHook([&row](const QString &, const QString &title, const QString &name) {
            // The fault hits the title of the bar alone; a default FixtureFault lets other reads
            // succeed, which the Role check at the end of the loop confirms.
            return title == QStringLiteral("Bar") && name == AXAttributes::Title ? row.fault : FixtureFault();
        });
        AXValue value;
        EXPECT_EQ(source.copyAttributeValue(bar, AXAttributes::Title, &value), row.expected) << row.name;
        EXPECT_EQ(scheduler.manualClock().slept() - sleptBefore, row.expectedWait) << row.name;
        if (row.expected == AXError::Success) {
            EXPECT_EQ(stringOf(value), QStringLiteral("Bar")) << row.name;
        }
        EXPECT_EQ(source.copyAttributeValue(bar, AXAttributes::Role, nullptr), AXError::Success) << row.name;
    }
}
