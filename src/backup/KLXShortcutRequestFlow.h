#pragma once

#include "backup/KLXShortcutFlowEditor.h"

#include <QObject>
#include <QVariantMap>

class Scheduler;

// One-shortcut request files: writing one from a row, and applying a received one (the
// application chosen, its row added or selected, the row's combination recorded or its
// title edited). Main thread only.
class KLXShortcutRequestFlow : public QObject
{
public:
    // The scheduler's clock dates the requests (null: the main one).
    explicit KLXShortcutRequestFlow(KLXShortcutFlowEditor &editor, Scheduler *scheduler = nullptr);

    // A request for the first selected row when it has a title.
    void createRequest(const KLXShortcutFlowEditor::Keylooms &selectedRows);
    // Writes a request file for the row, asking where (a sheet).
    void request(const KLXShortcutFlowEditor::KeyloomPointer &row);
    // Applies a request taken from the pending one; the editor has its sidebar.
    void processRequest(const QVariantMap &request);

private:
    KLXShortcutFlowEditor &m_editor;
    Scheduler &m_scheduler;
};
