// The editor's commands: one table row per action name, with what the command does and
// when it is enabled. Menu items and the editor's buttons reach them along the
// responder chain.
#include "editor/KLXShortcutsViewController.h"

#include <QAction>

const QHash<QString, KLXShortcutsViewController::Action> &KLXShortcutsViewController::actions()
{
    using C = KLXShortcutsViewController;
    static const QHash<QString, Action> table = {
        { SelectApplicationAction,
            { &C::selectApplication,
                [](const C &, const QVariant &object) {
                    return !object.isValid() || object.isNull()
                        || (object.canConvert<ApplicationPointer>() && object.value<ApplicationPointer>());
                } } },
        { CopyAction, { &C::copy, [](const C &c, const QVariant &) { return c.m_canCopy; } } },
        { PasteAction, { &C::paste, [](const C &c, const QVariant &) { return c.m_canPaste; } } },
        { DeleteAction, { &C::removeShortcutAction, [](const C &c, const QVariant &) { return c.m_canCopy; } } },
        { AddShortcutAction, { &C::addShortcutAction, {} } },
        { RemoveShortcutAction, { &C::removeShortcutAction, {} } },
        { SelectOtherApplicationAction, { &C::selectOtherApplication, {} } },
        { ShowWarningMessageAction, { &C::showWarningMessage, {} } },
        { ImportAction, { &C::import, [](const C &c, const QVariant &) { return c.m_application != nullptr; } } },
        { ExportAllAction, { &C::exportAll, [](const C &c, const QVariant &) { return c.hasExportableShortcuts(); } } },
        { ExportSelectedAction,
            { &C::exportSelected,
                [](const C &c, const QVariant &) { return c.hasExportableSelectedSidebarApplications(); } } },
        { CreateRequestAction,
            { &C::createRequest, [](const C &c, const QVariant &) { return c.m_canExportSelected; } } },
    };
    return table;
}

bool KLXShortcutsViewController::validateMenuItem(const QString &action, const QVariant &representedObject) const
{
    const auto found = actions().constFind(action);
    if (found == actions().cend() || !found->validate)
        return true;
    return found->validate(*this, representedObject);
}

bool KLXShortcutsViewController::respondsToAction(const QString &action) const
{
    return actions().contains(action);
}

void KLXShortcutsViewController::performAction(const QString &action, QObject *sender)
{
    const auto found = actions().constFind(action);
    if (found != actions().cend())
        found->perform(*this, sender);
}

bool KLXShortcutsViewController::validateAction(const QString &action) const
{
    return validateMenuItem(action);
}

void KLXShortcutsViewController::selectApplication(QObject *)
{
    // The selection is followed through the selection model.
}
