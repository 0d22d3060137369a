#pragma once

#include "backup/KLXShortcutFlowEditor.h"
#include "backup/KLXShortcutImportItem.h"
#include "platform/plist/PropertyList.h"

#include <QObject>
#include <QStringList>

class KLXShortcutExportFlow;

// The import of a backup file: the open panel, reading and checking the file, the sheet
// that chooses its applications, the merge with its questions and removal dialog, saving
// through the store, the editor's reload and the summary. Main thread only.
class KLXShortcutImportFlow : public QObject
{
public:
    using Items = QList<std::shared_ptr<KLXShortcutImportItem>>;

    // The export flow resolves the backup's domains and writes the removal dialog's
    // backup of what is stored now.
    KLXShortcutImportFlow(KLXShortcutFlowEditor &editor, KLXShortcutExportFlow &exports);

    // Asks for a backup file (a sheet), then imports it.
    void import();
    void importShortcutBackupAtURL(const QString &path);
    void presentImportSelectionForShortcuts(
        const PropertyList::Dictionary &shortcuts, const PropertyList &applicationNames);
    void importShortcuts(const PropertyList::Dictionary &shortcuts, const Items &items);
    int presentImportConflictForApplication(
        const KLXAplication &application, const QString &title, const QString &existing, const QString &imported);
    void presentImportSummaryWithApplicationCount(quint64 applications, quint64 added, quint64 updated,
        quint64 skipped, quint64 removed, quint64 unavailable, const QStringList &failedApplications);

private:
    KLXShortcutFlowEditor &m_editor;
    KLXShortcutExportFlow &m_exports;
};
