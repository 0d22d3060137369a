// The editor's menu-tree operations: the loader does the reading, caching and retries;
// the editor hands it the edited application and the workspace's notices.
#include "editor/KLXShortcutsViewController.h"

#include "platform/workspace/WorkspaceNotifications.h"

void KLXShortcutsViewController::loadApplicationMenuItems()
{
    m_menuTreeLoader.loadApplicationMenuItems();
}

void KLXShortcutsViewController::_loadApplicationMenuItems(bool synchronous)
{
    m_menuTreeLoader.loadMenuItems(synchronous);
}

void KLXShortcutsViewController::workspaceDidLaunchApplicationNotification(const Notification &notification)
{
    loadApplications();
    m_menuTreeLoader.applicationDidLaunch(
        WorkspaceNotifications::bundleIdentifierOfNotification(notification.userInfo));
}

void KLXShortcutsViewController::workspaceDidActivateApplicationNotification(const Notification &notification)
{
    m_menuTreeLoader.applicationDidActivate(
        WorkspaceNotifications::bundleIdentifierOfNotification(notification.userInfo), m_applications);
}
