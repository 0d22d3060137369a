/*
 * Answers accessibility questions about this process by wrapping live Qt objects in MenuNode
 * elements. createApplication() hands out the root, and copyAttributeValue() makes the nodes below
 * it as they are asked for: the menu bar, its items, the menu an item opens and that menu's items.
 * No tree is stored; a node holds little more than a guarded pointer and a Kind, so an answer
 * shows the widgets as they are at that moment. titleForAction() and shortcutAttributes() turn
 * Qt's action texts and key sequences into the forms the attributes report.
 */
#include "platform/accessibility/MenuBarAccessibilitySource.h"

#include "platform/accessibility/AXAttributes.h"
#include "platform/accessibility/SystemAccessibilitySource.h"
#include "platform/keyboard/MacKeyCodes.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

namespace {
// The order matters: copyAttributeValue() uses the value as an index into its table of role names,
// so a new kind needs its role at the same position there.
enum class Kind { Application, MenuBar, MenuBarItem, Menu, MenuItem };

struct MenuNode final : AXElementNode
{
    MenuBarAccessibilitySource *source = nullptr;
    Kind kind = Kind::Application;
    // Clears itself when the object is destroyed, so an element kept by a caller then answers
    // InvalidUIElement instead of reaching freed memory. The root node holds the application
    // object here.
    QPointer<QObject> object; // the menu bar, menu or action

    AccessibilitySource *owner() const override { return source; }
    // A menu item (its QAction) and the submenu it opens (its QMenu) are distinct objects.
    const void *identity() const override { return object.data(); }
};

// Menu bar glyph codes for keys that have no character of their own.
int glyphForKey(int key)
{
    switch (key) {
    case Qt::Key_Tab:
        return 2;
    case Qt::Key_Backtab:
        return 3;
    case Qt::Key_Space:
        return 9;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return 11;
    case Qt::Key_Backspace:
        return 23;
    case Qt::Key_Escape:
        return 27;
    case Qt::Key_PageUp:
        return 98;
    case Qt::Key_Left:
        return 100;
    case Qt::Key_Right:
        return 101;
    case Qt::Key_Home:
        return 102;
    case Qt::Key_Help:
        return 103;
    case Qt::Key_Up:
        return 104;
    case Qt::Key_End:
        return 105;
    case Qt::Key_Down:
        return 106;
    case Qt::Key_PageDown:
        return 107;
    default:
        break;
    }
    // Function keys form three runs with separate bases: F5 gives 111 + 4 = 115, F14 gives 135 + 1
    // = 136 and F16 gives 143.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        return 111 + (key - Qt::Key_F1);
    if (key >= Qt::Key_F13 && key <= Qt::Key_F15)
        return 135 + (key - Qt::Key_F13);
    if (key >= Qt::Key_F16 && key <= Qt::Key_F19)
        return 143 + (key - Qt::Key_F16);
    // A negative result makes shortcutAttributes() try the key as a character instead.
    return -1;
}

// Keeps the order of the actions and leaves out hidden ones. Disabled actions and separators stay
// in, so they count in an item's position.
AXValue::Array visibleItems(MenuBarAccessibilitySource *source, const QList<QAction *> &actions, Kind kind)
{
    AXValue::Array items;
    for (QAction *action : actions) {
        if (!action->isVisible())
            continue;
        auto node = std::make_shared<MenuNode>();
        node->source = source;
        node->kind = kind;
        node->object = action;
        items.append(AXValue::element(AXElement(std::move(node))));
    }
    return items;
}
} // namespace

MenuBarAccessibilitySource::MenuBarAccessibilitySource(QMenuBar *menuBar)
    : m_menuBar(menuBar)
{ }

MenuBarAccessibilitySource::~MenuBarAccessibilitySource() = default;

QMenuBar *MenuBarAccessibilitySource::menuBar() const
{
    // The guarded pointer turns null when the bar that was set is destroyed, and the search below
    // then takes over. The result of the search is not kept, so each call looks again.
    if (m_menuBar)
        return m_menuBar;
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        if (auto *mainWindow = qobject_cast<QMainWindow *>(window)) {
            // menuBar() would create one; only an existing bar counts.
            if (auto *bar = mainWindow->findChild<QMenuBar *>(QString(), Qt::FindDirectChildrenOnly))
                return bar;
        }
    }
    return nullptr;
}

// With a null menu bar the new source searches for one at each request, so it can be installed
// before the main window exists.
void MenuBarAccessibilitySource::installIntoSharedSource(QMenuBar *menuBar)
{
    // A source a test installed instead of the system one is left as it is.
    if (auto system = std::dynamic_pointer_cast<SystemAccessibilitySource>(AccessibilitySource::shared()))
        system->setOwnProcessSource(std::make_shared<MenuBarAccessibilitySource>(menuBar));
}

// As an example, "&Save && Quit\tCtrl+Q" is first cut at the tab and then becomes "Save & Quit".
QString MenuBarAccessibilitySource::titleForAction(const QAction *action)
{
    QString text = action->text();
    if (const qsizetype tab = text.indexOf(QLatin1Char('\t')); tab >= 0)
        text.truncate(tab);
    QString title;
    title.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('&')) {
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('&'))
                title.append(QLatin1Char('&'));
            // Steps onto the character after the marker: an ordinary one is copied, while the
            // second of a double "&" was already dealt with above. A lone "&" at the end of the
            // text is dropped.
            ++i;
            if (i < text.size() && text.at(i) != QLatin1Char('&'))
                title.append(text.at(i));
            continue;
        }
        title.append(text.at(i));
    }
    return title;
}

bool MenuBarAccessibilitySource::shortcutAttributes(const QKeySequence &sequence, Shortcut *shortcut)
{
    // A menu item holds one key combination; multi-stroke sequences have no such form.
    if (sequence.count() != 1)
        return false;
    const QKeyCombination combination = sequence[0];
    const int key = combination.key();
    const Qt::KeyboardModifiers modifiers = combination.keyboardModifiers();
    Shortcut result;
    // The menu item's modifier bits: Shift 1, Option 2, Control 4, and 8 for no Command.
    const quint32 flags = MacKeyCodes::modifierFlagsForQtModifiers(modifiers);
    if (flags & MacKeyCodes::ShiftFlag)
        result.modifiers |= 1;
    if (flags & MacKeyCodes::OptionFlag)
        result.modifiers |= 2;
    if (flags & MacKeyCodes::ControlFlag)
        result.modifiers |= 4;
    // This bit is inverted: Command alone gives 0, Shift with Command gives 1, and a key without
    // modifiers gives 8.
    if (!(flags & MacKeyCodes::CommandFlag))
        result.modifiers |= 8;
    // The glyph comes first because Space also lies in the character range below and would
    // otherwise be reported as a blank character.
    result.glyph = glyphForKey(key);
    if (result.glyph < 0) {
        // Printable keys have their Unicode value as key code, while Qt's special keys start at
        // Key_Escape, far above that range. A special key without a glyph, such as F20, therefore
        // ends here.
        if (key < 0x20 || key > 0x10ffff || key >= Qt::Key_Escape)
            return false;
        result.character = QString::fromUcs4(reinterpret_cast<const char32_t *>(&key), 1).toUpper();
    }
    // Written on success only; a null pointer just asks whether the shortcut has such a form.
    if (shortcut)
        *shortcut = result;
    return true;
}

AXError MenuBarAccessibilitySource::createApplication(qint64 processIdentifier, AXElement *application)
{
    if (processIdentifier != QCoreApplication::applicationPid())
        return AXError::CannotComplete;
    // Menu bars are widgets, so a QCoreApplication or QGuiApplication alone is not enough.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return AXError::APIDisabled;
    auto node = std::make_shared<MenuNode>();
    node->source = this;
    node->kind = Kind::Application;
    node->object = QCoreApplication::instance();
    if (application)
        *application = AXElement(std::move(node));
    return AXError::Success;
}

AXError MenuBarAccessibilitySource::copyAttributeValue(
    const AXElement &element, const QString &attribute, AXValue *value)
{
    const auto *node = element.nodeAs<MenuNode>();
    // Refuses elements with another node type as well as those made by another instance of this
    // class.
    if (!node || node->source != this)
        return AXError::IllegalArgument;
    if (!node->object)
        return AXError::InvalidUIElement;
    AXValue answer;
    auto *action = qobject_cast<QAction *>(node->object.data());

    // Role is answered before the kinds are told apart, since every kind has one.
    if (attribute == AXAttributes::Role) {
        static const QString roles[]
            = { AXRoles::Application, AXRoles::MenuBar, AXRoles::MenuBarItem, AXRoles::Menu, AXRoles::MenuItem };
        answer = AXValue::string(roles[static_cast<int>(node->kind)]);
    } else if (node->kind == Kind::Application) {
        if (attribute != AXAttributes::MenuBar)
            return AXError::AttributeUnsupported;
        QMenuBar *bar = menuBar();
        if (!bar)
            return AXError::NoValue;
        auto barNode = std::make_shared<MenuNode>();
        barNode->source = this;
        barNode->kind = Kind::MenuBar;
        barNode->object = bar;
        answer = AXValue::element(AXElement(std::move(barNode)));
    } else if (node->kind == Kind::MenuBar || node->kind == Kind::Menu) {
        if (attribute != AXAttributes::Children)
            return AXError::AttributeUnsupported;
        // The cast holds because MenuBar nodes are made from a QMenuBar and Menu nodes from a
        // QMenu. Actions are read as they stand, without opening the menu.
        const QList<QAction *> actions = qobject_cast<QWidget *>(node->object.data())->actions();
        answer = AXValue::array(
            visibleItems(this, actions, node->kind == Kind::MenuBar ? Kind::MenuBarItem : Kind::MenuItem));
    } else if (action) {
        if (attribute == AXAttributes::Title) {
            answer = AXValue::string(action->isSeparator() ? QString() : titleForAction(action));
        } else if (attribute == AXAttributes::Enabled) {
            answer = AXValue::boolean(action->isEnabled());
        } else if (attribute == AXAttributes::Children) {
            // An item has at most one child, its submenu. Without one the answer is an empty
            // array, not an error.
            AXValue::Array children;
            if (QMenu *menu = action->menu()) {
                auto menuNode = std::make_shared<MenuNode>();
                menuNode->source = this;
                menuNode->kind = Kind::Menu;
                menuNode->object = menu;
                children.append(AXValue::element(AXElement(std::move(menuNode))));
            }
            answer = AXValue::array(children);
        } else if (attribute == AXAttributes::MenuItemMarkChar) {
            if (!action->isCheckable() || !action->isChecked())
                return AXError::NoValue;
            answer = AXValue::string(QString(QChar(0x2713)));
        } else if (attribute == AXAttributes::MenuItemCmdChar || attribute == AXAttributes::MenuItemCmdGlyph
            || attribute == AXAttributes::MenuItemCmdModifiers) {
            Shortcut shortcut;
            if (!shortcutAttributes(action->shortcut(), &shortcut))
                return AXError::NoValue;
            // Character and glyph exclude each other: Command+S has the character "S" and answers
            // NoValue for the glyph, Command+Left the reverse. The modifiers are answered in both
            // cases.
            if (attribute == AXAttributes::MenuItemCmdModifiers)
                answer = AXValue::number(shortcut.modifiers);
            else if (attribute == AXAttributes::MenuItemCmdGlyph && shortcut.glyph >= 0)
                answer = AXValue::number(shortcut.glyph);
            else if (attribute == AXAttributes::MenuItemCmdChar && !shortcut.character.isEmpty())
                answer = AXValue::string(shortcut.character);
            else
                return AXError::NoValue;
        } else {
            return AXError::AttributeUnsupported;
        }
    } else {
        return AXError::InvalidUIElement;
    }
    // Each error returns earlier, so the caller's value is untouched unless the result is Success.
    if (value)
        *value = answer;
    return AXError::Success;
}
