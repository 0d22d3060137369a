#pragma once

#include "backup/KLXShortcutFlowEditor.h"
#include "platform/plist/PropertyList.h"

#include <QHash>
#include <QObject>
#include <QStringList>

class Scheduler;

// Which applications a backup holds and in what order, the File menu's export with its
// choice between all and selected applications, and the plain export the import's
// removal dialog offers. It reads the stored shortcuts, never the editor's rows, so rows
// not saved yet are not in a backup. Main thread only.
class KLXShortcutExportFlow : public QObject
{
public:
    using ApplicationPointer = KLXShortcutFlowEditor::ApplicationPointer;
    using Applications = KLXShortcutFlowEditor::Applications;

    // The scheduler's clock dates the backups (null: the main one).
    explicit KLXShortcutExportFlow(KLXShortcutFlowEditor &editor, Scheduler *scheduler = nullptr);

    // The save panel as a sheet with the scope choice; the selected applications' choice
    // starts on when preferSelected and some selected application has shortcuts.
    void exportPreferringSelectedApplications(bool preferSelected);
    // The scope buttons' action: the buttons form one group by themselves.
    void selectExportScope() {}
    // Every exportable application, after asking only for a file name (modal).
    void exportBackupOfCurrentShortcuts();

    PropertyList::Dictionary shortcutBackupRootDictionary() const;
    // Domain -> stored dictionary; the names go into header under "applicationNames".
    PropertyList::Dictionary shortcutBackupDictionaryForApplications(
        const Applications &applications, PropertyList::Dictionary &header) const;
    void presentEmptyExportAlert();

    Applications exportableApplications() const;
    Applications exportableSelectedSidebarApplicationsFromApplications(const Applications &applications) const;
    bool hasExportableShortcuts() const;
    bool hasExportableSelectedSidebarApplications() const;

    // The record for a backup domain: All Applications, a sidebar record (letter case
    // ignored), an installed application, or with includeUnavailable one that is not
    // installed; else null.
    ApplicationPointer applicationForDomain(
        const QString &domain, const QString &localizedName, bool includeUnavailable) const;

    // The same for many domains at once, for a backup of any size: one look at the
    // application folders, one pass over the sidebar and one generic icon for them all.
    class DomainResolver
    {
    public:
        DomainResolver(const KLXShortcutExportFlow &flow, const QStringList &domains);
        ApplicationPointer resolve(const QString &domain, const QString &localizedName, bool includeUnavailable) const;
        bool isInstalled(const QString &domain) const { return !m_paths.value(domain).isEmpty(); }

    private:
        const KLXShortcutExportFlow &m_flow;
        QHash<QString, QString> m_paths; // domain as given -> bundle path or empty
        QHash<QString, ApplicationPointer> m_sidebar; // case-folded identifier -> first record
        QIcon m_genericIcon;
    };

private:
    KLXShortcutFlowEditor &m_editor;
    Scheduler &m_scheduler;
};
