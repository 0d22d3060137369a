/*
 * Adds to the base recorder two switches of its own and a process-wide note of which recorder is
 * recording. Each switch, when off, answers "not taken" before the base class runs its check. The
 * note is a QPointer, so it turns null by itself when that recorder is destroyed.
 */
#include "editor/views/KLXShortcutView.h"

#include <mutex>

namespace {
QPointer<ShortcutRecorder> &recordingViewSlot()
{
    static QPointer<ShortcutRecorder> view;
    return view;
}
} // namespace

void KLXShortcutView::installRecorderOptions()
{
    static std::once_flag once;
    std::call_once(once, [] {
        ShortcutRecorder::setAllowsAnyShortcutWithOptionModifier(true);
        ShortcutRecorder::setAllowsSpaceAndEscapeWithoutModifiers(true);
    });
}

KLXShortcutView::KLXShortcutView(QWidget *parent)
    : ShortcutRecorder(parent)
{
    installRecorderOptions();
    kwCommonInit(this);
}

KLXShortcutView::~KLXShortcutView() = default;

void KLXShortcutView::kwCommonInit(KLXShortcutView *view)
{
    view->m_shouldCheckForConflicts = true;
    view->m_shouldCheckMenuForConflicts = true;
}

void KLXShortcutView::setRecording(bool recording)
{
    ShortcutRecorder::setRecording(recording);
    // The state is read back after the base call, so highlight and note follow what the recorder
    // really does, not the argument. A recorder that stops clears the note only if it is its own:
    // when B has begun before A stops, B stays noted.
    setHighlighted(isRecording());
    QPointer<ShortcutRecorder> &current = recordingViewSlot();
    if (isRecording())
        current = this;
    else if (current == this)
        current = nullptr;
}

ShortcutRecorder *KLXShortcutView::recordingView()
{
    return recordingViewSlot().data();
}

// The checks ask the recorder being checked, not whichever one records now.
bool KLXShortcutView::isShortcutTaken(const KLXKeyCombo &combo, Error *error) const
{
    if (!m_shouldCheckForConflicts)
        return false;
    return ShortcutRecorder::isShortcutTaken(combo, error);
}

bool KLXShortcutView::isShortcutTakenInMenu(const KLXKeyCombo &combo, Error *error) const
{
    if (!m_shouldCheckMenuForConflicts)
        return false;
    return ShortcutRecorder::isShortcutTakenInMenu(combo, error);
}
