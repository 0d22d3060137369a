/*
 * A control that shows a key combination and records a new one. A click, Space or Return asks the
 * delegate and then starts recording, which takes the focus and keeps every key press from
 * shortcuts and focus changes. handleRecordedKey() turns each press into a combination, checks
 * that it is valid and not taken, stores it and ends the recording. Storing runs the owner's
 * callback, which may delete the control, so code that goes on afterwards holds a QPointer.
 * Drawing works from a Look alone and needs no recorder instance.
 */
#include "frameworks/recorder/ShortcutRecorder.h"

#include "frameworks/recorder/ShortcutKeyMapping.h"
#include "platform/bundle/Localized.h"
#include "platform/keyboard/MacKeyCodes.h"
#include "platform/ui/Alert.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMutex>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QStyleOptionButton>

#include <array>

namespace {

// Settings shared by every recorder in the process, not kept per control.
struct ClassOptions
{
    bool anyShortcutWithOption = false;
    bool spaceAndEscapeWithoutModifiers = false;
    QList<KLXKeyCombo> systemShortcuts;
};

ClassOptions &classOptions()
{
    // Built on first use, so the options can be set before any recorder exists.
    static ClassOptions options;
    return options;
}

bool isFunctionKey(quint16 keyCode)
{
    // Searched rather than compared as a range, because Mac function key codes are not consecutive
    // (F1 is 122, F2 is 120).
    const auto &keys = MacKeyCodes::FunctionKeys;
    return std::find(keys.begin(), keys.end(), keyCode) != keys.end();
}

// Used by the drawing, the hit test and the width calculations alike, so a change here moves all
// of them together.
constexpr int ClearButtonSize = 14;
constexpr int HorizontalPadding = 8;

// The menu item of the application's own menus whose shortcut is the combination.
const QAction *actionWithShortcut(const QList<QAction *> &actions, const KLXKeyCombo &combo, int depth = 0)
{
    // Ends the search if menus contain each other in a circle.
    if (depth > 16)
        return nullptr;
    for (const QAction *action : actions) {
        for (const QKeySequence &sequence : action->shortcuts()) {
            // A sequence of several strokes, such as Ctrl+K, Ctrl+C, cannot equal a single
            // combination.
            if (sequence.count() != 1)
                continue;
            // Goes through the same mapping as a recorded key, so both sides are compared as Mac
            // codes and flags.
            if (const auto taken = ShortcutKeyMapping::keyComboForMenuShortcut(sequence[0]); taken && *taken == combo)
                return action;
        }
        if (const QMenu *menu = action->menu()) {
            if (const QAction *found = actionWithShortcut(menu->actions(), combo, depth + 1))
                return found;
        }
    }
    return nullptr;
}

} // namespace

ShortcutRecorder::ShortcutRecorder(QWidget *parent)
    : QWidget(parent)
{
    // Focus comes by click; Tab does not stop at this control.
    setFocusPolicy(Qt::ClickFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

ShortcutRecorder::~ShortcutRecorder() = default;

// Runs the callback even when the value has not changed, so a callback that always sets the value
// again would recurse without end.
void ShortcutRecorder::setShortcutValue(const std::optional<KLXKeyCombo> &value)
{
    // Stored first, so the callback already reads the new value.
    m_value = value;
    update();
    // The callback may replace itself or delete this control's row; keep a copy and a
    // guard for the call.
    if (m_valueChange) {
        const ValueChangeCallback callback = m_valueChange;
        callback(this);
    }
}

void ShortcutRecorder::setAppearance(Appearance appearance)
{
    m_appearance = appearance;
    update();
}

void ShortcutRecorder::setAllowsClearing(bool allowsClearing)
{
    m_allowsClearing = allowsClearing;
    update();
}

void ShortcutRecorder::setRecording(bool recording)
{
    // Without a change there is no signal and the focus is not taken again.
    if (m_recording == recording)
        return;
    m_recording = recording;
    // Each recording starts with no modifiers shown, whatever the last one ended with.
    m_heldModifiers = 0;
    if (recording)
        setFocus(Qt::OtherFocusReason);
    update();
    // Sent last, when the state and focus are already settled for the receivers.
    Q_EMIT recordingChanged(recording);
}

void ShortcutRecorder::setHighlighted(bool highlighted)
{
    if (m_highlighted == highlighted)
        return;
    m_highlighted = highlighted;
    update();
}

void ShortcutRecorder::setAllowsAnyShortcutWithOptionModifier(bool allows)
{
    classOptions().anyShortcutWithOption = allows;
}

bool ShortcutRecorder::allowsAnyShortcutWithOptionModifier()
{
    return classOptions().anyShortcutWithOption;
}

void ShortcutRecorder::setAllowsSpaceAndEscapeWithoutModifiers(bool allows)
{
    classOptions().spaceAndEscapeWithoutModifiers = allows;
}

bool ShortcutRecorder::allowsSpaceAndEscapeWithoutModifiers()
{
    return classOptions().spaceAndEscapeWithoutModifiers;
}

void ShortcutRecorder::setSystemShortcuts(const QList<KLXKeyCombo> &shortcuts)
{
    classOptions().systemShortcuts = shortcuts;
}

QList<KLXKeyCombo> ShortcutRecorder::systemShortcuts()
{
    return classOptions().systemShortcuts;
}

// F5 alone is valid, A alone and Shift-A are not, Command-A is, and Option-A depends on the class
// option.
bool ShortcutRecorder::isShortcutValid(const KLXKeyCombo &combo) const
{
    // Bits other than the four modifiers must not make a bare key look as if it had one.
    const quint32 flags = combo.modifierFlags & KLXKeyCombo::ModifierMask;
    // Tested before the modifiers, because a function key needs none.
    if (isFunctionKey(combo.keyCode))
        return true;
    if (flags == 0) {
        return allowsSpaceAndEscapeWithoutModifiers()
            && (combo.keyCode == MacKeyCodes::Space || combo.keyCode == MacKeyCodes::Escape);
    }
    // One of these two is enough, whatever else is held.
    if (flags & (KLXKeyCombo::CommandFlag | KLXKeyCombo::ControlFlag))
        return true;
    // Reached only without Command and Control, so this is Option alone or with Shift.
    if (flags & KLXKeyCombo::OptionFlag)
        return allowsAnyShortcutWithOptionModifier();
    return false; // Shift alone
}

// The system list is asked before the menus, so its message wins when both use the combination.
// The error may be null and is filled only when the result is true.
bool ShortcutRecorder::isShortcutTaken(const KLXKeyCombo &combo, Error *error) const
{
    if (systemShortcuts().contains(combo)) {
        if (error) {
            *error = Error::make(ErrorDomain, 0,
                KLLocalized(QStringLiteral("This combination cannot be used because it is already used by a "
                                           "system-wide keyboard shortcut.\nIf you really want to use this key "
                                           "combination, most shortcuts can be changed in the Keyboard panel in "
                                           "System Settings.")));
        }
        return true;
    }
    return isShortcutTakenInMenu(combo, error);
}

bool ShortcutRecorder::isShortcutTakenInMenu(const KLXKeyCombo &combo, Error *error) const
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        const auto *window = qobject_cast<QMainWindow *>(widget);
        // menuWidget() only looks; QMainWindow::menuBar() would create an empty bar in a window
        // that has none.
        const auto *menuBar = window ? qobject_cast<QMenuBar *>(window->menuWidget()) : nullptr;
        if (!menuBar)
            continue;
        if (const QAction *action = actionWithShortcut(menuBar->actions(), combo)) {
            if (error) {
                QString title = action->text();
                // Removes the mnemonic marks: "&Save" becomes "Save". In "A && B" the first
                // ampersand stays, as another follows it, and the second goes, which gives "A &
                // B".
                title.remove(QRegularExpression(QStringLiteral("&(?!&)")));
                *error = Error::make(ErrorDomain, 0,
                    KLFormat(KLLocalized(QStringLiteral(
                                 "This shortcut cannot be used because it is already used by the menu item ‘%@’.")),
                        title));
            }
            return true;
        }
    }
    return false;
}

QString ShortcutRecorder::displayTextForValue(const std::optional<KLXKeyCombo> &value)
{
    return value ? ShortcutKeyMapping::displayString(*value) : KLLocalized(QStringLiteral("Record Shortcut"));
}

QString ShortcutRecorder::displayText() const
{
    // The old value is hidden during recording: the held modifiers are shown, or the prompt when
    // there are none.
    if (m_recording) {
        if (m_heldModifiers)
            return ShortcutKeyMapping::modifierFlagsDisplayString(m_heldModifiers);
        return KLLocalized(QStringLiteral("Type Shortcut"));
    }
    return displayTextForValue(m_value);
}

ShortcutRecorder::Look ShortcutRecorder::look() const
{
    Look look;
    look.text = displayText();
    // Dimmed text marks a prompt: either nothing is held yet while recording, or there is no
    // value.
    look.placeholder = m_recording ? m_heldModifiers == 0 : !m_value;
    look.highlighted = m_highlighted;
    look.clearButton = m_allowsClearing && m_value && !m_recording;
    look.appearance = m_appearance;
    return look;
}

QSize ShortcutRecorder::sizeHint() const
{
    const QFontMetrics metrics(font());
    // The button's space is counted even when it is hidden, so the width does not depend on it.
    // Text of 100 pixels gives 100 + 16 + 14 + 6 = 136; text of 80 gives 116 and is raised to 120.
    return QSize(std::max(120, metrics.horizontalAdvance(displayText()) + 2 * HorizontalPadding + ClearButtonSize + 6),
        std::max(22, metrics.height() + 8));
}

QSize ShortcutRecorder::minimumSizeHint() const
{
    // Below the hinted width the text is shortened with an ellipsis when drawn.
    return QSize(60, sizeHint().height());
}

QRect ShortcutRecorder::clearButtonRect(const QRect &rect)
{
    // QRect::right() is the last pixel inside. In a 120 by 22 control at the origin it is 119, so
    // the button starts at x 101 and y 4.
    return QRect(rect.right() - ClearButtonSize - 4, rect.top() + (rect.height() - ClearButtonSize) / 2, ClearButtonSize,
        ClearButtonSize);
}

int ShortcutRecorder::lookWidthForText(const QFontMetrics &metrics, const QString &text, bool clearButton)
{
    // As drawLook lays it out: padding before the text, then padding or the button
    // with its gaps; two more pixels for the frame's antialiased edge.
    const int trailing = clearButton ? 4 + ClearButtonSize + 4 : HorizontalPadding;
    // Text of 100 pixels needs 118 without the button and 132 with it.
    return metrics.horizontalAdvance(text) + HorizontalPadding + trailing + 2;
}

QRect ShortcutRecorder::clearButtonRect() const
{
    // A null rectangle stands for no button; the mouse handler checks for it.
    if (!m_allowsClearing || !m_value || m_recording)
        return QRect();
    return clearButtonRect(rect());
}

void ShortcutRecorder::drawLook(QPainter &painter, const QRect &rect, const QPalette &colors, const Look &look)
{
    // The painter may belong to someone else, so its pen, brush and hints are put back by
    // restore() at the end.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The half pixels centre the one-pixel pen on whole pixels, which keeps the straight edges
    // sharp.
    const QRectF frame = QRectF(rect).adjusted(0.5, 1.5, -0.5, -1.5);
    // At 22 pixels high the frame is 19, so half of it is 9.5 and the limit of 8 applies; lower
    // controls get fully round ends.
    const qreal radius = look.appearance == Appearance::TexturedRounded ? std::min(frame.height() / 2, 8.0) : 4;

    // A flat look without highlight has no frame or fill, so only the text and the button are
    // drawn.
    if (look.appearance != Appearance::Flat || look.highlighted) {
        QLinearGradient fill(frame.topLeft(), frame.bottomLeft());
        if (look.highlighted) {
            // Opaque, so that nothing drawn beneath (a row's old value) shows through.
            const QColor base = colors.color(QPalette::Base);
            const QColor highlight = colors.color(QPalette::Highlight);
            // Four parts base to one part highlight: 255 and 0 give 204.
            const auto mix = [](int a, int b) { return (a * 4 + b) / 5; };
            const QColor tint(mix(base.red(), highlight.red()), mix(base.green(), highlight.green()),
                mix(base.blue(), highlight.blue()));
            fill.setColorAt(0, tint);
            fill.setColorAt(1, tint);
        } else {
            fill.setColorAt(0, colors.color(QPalette::Button).lighter(106));
            fill.setColorAt(1, colors.color(QPalette::Button));
        }
        painter.setPen(QPen(look.highlighted ? colors.color(QPalette::Highlight) : colors.color(QPalette::Mid), 1));
        painter.setBrush(fill);
        painter.drawRoundedRect(frame, radius, radius);
    }

    QRect textRect = rect.adjusted(HorizontalPadding, 0, -HorizontalPadding, 0);
    // Without a button this is null and the text keeps its full width.
    const QRect clear = look.clearButton ? clearButtonRect(rect) : QRect();
    if (!clear.isNull())
        textRect.setRight(clear.left() - 4);
    painter.setPen(look.placeholder ? colors.color(QPalette::PlaceholderText) : colors.color(QPalette::ButtonText));
    // Measured with the painter's font, which is the one that draws, since no widget is at hand
    // here.
    painter.drawText(textRect, Qt::AlignCenter, painter.fontMetrics().elidedText(look.text, Qt::ElideRight, textRect.width()));

    if (!clear.isNull()) {
        painter.setPen(Qt::NoPen);
        QColor disc = colors.color(QPalette::Mid);
        painter.setBrush(disc);
        painter.drawEllipse(clear);
        painter.setPen(QPen(colors.color(QPalette::Base), 1.5));
        // Leaves a cross of 5 by 5 pixels inside the 14-pixel disc.
        const QRectF cross = QRectF(clear).adjusted(4.5, 4.5, -4.5, -4.5);
        painter.drawLine(cross.topLeft(), cross.bottomRight());
        painter.drawLine(cross.topRight(), cross.bottomLeft());
    }
    painter.restore();
}

void ShortcutRecorder::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    drawLook(painter, rect(), palette(), look());
}

void ShortcutRecorder::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    // Tested before the recording toggle, so a click on the button never starts a recording.
    // Nothing may follow setShortcutValue() here, as its callback can delete the control.
    if (const QRect clear = clearButtonRect(); !clear.isNull() && clear.contains(event->position().toPoint())) {
        setShortcutValue(std::nullopt);
        return;
    }
    // A second click gives up the recording and leaves the value as it was.
    if (m_recording) {
        setRecording(false);
        return;
    }
    beginRecordingIfAllowed();
}

void ShortcutRecorder::beginRecordingIfAllowed()
{
    QPointer<ShortcutRecorder> self(this);
    // The delegate may show an alert; this control may be gone when it returns.
    if (auto *delegate = qobject_cast<ShortcutRecorderDelegate *>(m_delegate.data())) {
        if (!delegate->shortcutRecorderShouldBeginRecording(this))
            return;
    }
    // Without a delegate the recording starts straight away.
    if (self)
        setRecording(true);
}

bool ShortcutRecorder::event(QEvent *event)
{
    // While recording, every key belongs to the recorder, application shortcuts and Tab
    // included.
    if (m_recording && event->type() == QEvent::ShortcutOverride) {
        // Accepting the override makes Qt deliver the key as an ordinary press instead of
        // triggering a menu shortcut.
        event->accept();
        return true;
    }
    if (m_recording && event->type() == QEvent::KeyPress) {
        // Called directly because QWidget::event() would use Tab to move the focus before the key
        // handler saw it.
        keyPressEvent(static_cast<QKeyEvent *>(event));
        return true;
    }
    return QWidget::event(event);
}

bool ShortcutRecorder::focusNextPrevChild(bool next)
{
    // Returning false keeps the focus here during recording.
    return m_recording ? false : QWidget::focusNextPrevChild(next);
}

void ShortcutRecorder::keyPressEvent(QKeyEvent *event)
{
    if (!m_recording) {
        if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return) {
            beginRecordingIfAllowed();
            return;
        }
        QWidget::keyPressEvent(event);
        return;
    }
    // Accepted whatever becomes of the key, so a refused one does not travel on to the parent
    // widget.
    event->accept();
    handleRecordedKey(event);
}

void ShortcutRecorder::keyReleaseEvent(QKeyEvent *event)
{
    if (m_recording) {
        // A release only updates the symbols shown; combinations are recorded on the press.
        updateHeldModifiers(event->modifiers());
        event->accept();
        return;
    }
    QWidget::keyReleaseEvent(event);
}

void ShortcutRecorder::focusOutEvent(QFocusEvent *event)
{
    // A popup (such as an alert raised while recording) takes focus only for a while.
    if (m_recording && event->reason() != Qt::PopupFocusReason && event->reason() != Qt::ActiveWindowFocusReason)
        setRecording(false);
    QWidget::focusOutEvent(event);
}

void ShortcutRecorder::updateHeldModifiers(Qt::KeyboardModifiers modifiers)
{
    // Compared as Mac flags, so a change that those flags do not show causes no repaint.
    const quint32 held = MacKeyCodes::modifierFlagsForQtModifiers(modifiers);
    if (held != m_heldModifiers) {
        m_heldModifiers = held;
        update();
    }
}

// The order of the tests matters: modifiers alone, then the bare editing keys, then validity, then
// conflicts. Only a combination that passes all of them is stored.
void ShortcutRecorder::handleRecordedKey(QKeyEvent *event)
{
    const auto keyCode = ShortcutKeyMapping::macKeyCodeForKeyEvent(*event);
    quint32 flags = MacKeyCodes::modifierFlagsForQtModifiers(event->modifiers());
    if (!keyCode) {
        // The key being pressed is a modifier; Qt reports it in the modifiers only after.
        Qt::KeyboardModifiers held = event->modifiers();
        // With Shift held and Control just pressed, the event may name only Shift; adding Control
        // here shows both at once. Other keys without a code add nothing.
        switch (event->key()) {
        case Qt::Key_Shift:
            held |= Qt::ShiftModifier;
            break;
        case Qt::Key_Control:
            held |= Qt::ControlModifier;
            break;
        case Qt::Key_Alt:
            held |= Qt::AltModifier;
            break;
        case Qt::Key_Meta:
        case Qt::Key_Super_L:
        case Qt::Key_Super_R:
            held |= Qt::MetaModifier;
            break;
        default:
            break;
        }
        updateHeldModifiers(held);
        return;
    }
    // Only the bare key clears the value; with Command or Control held it goes on as a combination
    // like any other.
    if (flags == 0 && (*keyCode == MacKeyCodes::Delete || *keyCode == MacKeyCodes::ForwardDelete)) {
        QPointer<ShortcutRecorder> self(this);
        setShortcutValue(std::nullopt);
        // The callback has run by now and may have deleted this control.
        if (self)
            setRecording(false);
        return;
    }
    // Gives up the recording and keeps the old value.
    if (flags == 0 && *keyCode == MacKeyCodes::Escape) {
        setRecording(false);
        return;
    }
    const KLXKeyCombo combo = KLXKeyCombo::make(*keyCode, flags);
    // Recording goes on after the beep, so another combination can be tried at once.
    if (!isShortcutValid(combo)) {
        beep();
        return;
    }
    Error error;
    if (isShortcutTaken(combo, &error)) {
        Alert alert;
        alert.setAlertStyle(Alert::Style::Critical);
        alert.setMessageText(error.localizedDescription());
        alert.setInformativeText(KLFormat(KLLocalized(QStringLiteral("The key combination %@ cannot be used")),
            ShortcutKeyMapping::displayString(combo)));
        alert.addButtonWithTitle(KLLocalized(QStringLiteral("OK")));
        // Blocks until the alert is closed while events still run, so nothing of this control is
        // used afterwards. The value is unchanged and recording is not ended here.
        alert.runModal();
        return;
    }
    QPointer<ShortcutRecorder> self(this);
    // Stored before the recording ends, so receivers of recordingChanged(false) already find the
    // new value.
    setShortcutValue(combo);
    if (self)
        setRecording(false);
}
