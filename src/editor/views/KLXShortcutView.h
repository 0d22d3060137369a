#pragma once

#include "frameworks/recorder/ShortcutRecorder.h"

#include <QPointer>

// The recorder of a shortcuts-table row. It records key equivalents for other
// applications' menus, not global hot keys: any key with Option, and Space and Escape
// alone, are valid for every recorder of the program, and each recorder of this kind can
// switch off the two conflict checks for itself. The recorder that records shows its
// button highlighted, and the process knows which one it is.
class KLXShortcutView : public ShortcutRecorder
{
    Q_OBJECT
public:
    explicit KLXShortcutView(QWidget *parent = nullptr);
    ~KLXShortcutView() override;

    // Sets the defaults of both checks on (what every new recorder starts with).
    static void kwCommonInit(KLXShortcutView *view);

    // NO: no conflict check at all. NO for the menu check alone keeps the system check.
    bool shouldCheckForConflicts() const { return m_shouldCheckForConflicts; }
    void setShouldCheckForConflicts(bool check) { m_shouldCheckForConflicts = check; }
    bool shouldCheckMenuForConflicts() const { return m_shouldCheckMenuForConflicts; }
    void setShouldCheckMenuForConflicts(bool check) { m_shouldCheckMenuForConflicts = check; }

    // Also highlights the button and keeps the recording view.
    void setRecording(bool recording) override;
    // The recorder that records now, if any.
    static ShortcutRecorder *recordingView();

    bool isShortcutTaken(const KLXKeyCombo &combo, Error *error) const override;
    bool isShortcutTakenInMenu(const KLXKeyCombo &combo, Error *error) const override;

    // The class-wide options, set once per process before the first recorder is shown.
    static void installRecorderOptions();

private:
    bool m_shouldCheckForConflicts = true;
    bool m_shouldCheckMenuForConflicts = true;
};
