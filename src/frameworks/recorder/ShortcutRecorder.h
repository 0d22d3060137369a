#pragma once

#include "platform/keyboard/KLXKeyCombo.h"
#include "platform/runtime/Error.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QPainter;
class ShortcutRecorder;

// Asked before a recorder starts recording. The delegate is any QObject that declares
// this interface (Q_INTERFACES), held weakly.
class ShortcutRecorderDelegate
{
public:
    virtual ~ShortcutRecorderDelegate() = default;
    virtual bool shortcutRecorderShouldBeginRecording(ShortcutRecorder *recorder) = 0;
};
#define ShortcutRecorderDelegate_iid "com.korvane.Keylooms.ShortcutRecorderDelegate"
Q_DECLARE_INTERFACE(ShortcutRecorderDelegate, ShortcutRecorderDelegate_iid)

// A control that records and shows one key combination (a Mac virtual key code with the
// four modifier flags). Clicking it starts recording, once the delegate agrees; the next
// valid combination typed becomes its value and ends the recording.
//
// Whether a combination may be recorded is decided by per-instance virtual calls (the
// validity rule and the two conflict checks), so a subclass can adjust them for itself.
class ShortcutRecorder : public QWidget
{
    Q_OBJECT
public:
    enum class Appearance { Default, TexturedRounded, Flat };
    using ValueChangeCallback = std::function<void(ShortcutRecorder *recorder)>;

    explicit ShortcutRecorder(QWidget *parent = nullptr);
    ~ShortcutRecorder() override;

    std::optional<KLXKeyCombo> shortcutValue() const { return m_value; }
    // Runs the value-change callback, whether or not the value differs.
    void setShortcutValue(const std::optional<KLXKeyCombo> &value);
    // Null removes the callback.
    void setShortcutValueChange(ValueChangeCallback callback) { m_valueChange = std::move(callback); }
    bool hasShortcutValueChange() const { return bool(m_valueChange); }

    QObject *delegate() const { return m_delegate; }
    void setDelegate(QObject *delegate) { m_delegate = delegate; }

    Appearance appearance() const { return m_appearance; }
    void setAppearance(Appearance appearance);
    // Shows a clear button beside a value.
    bool allowsClearing() const { return m_allowsClearing; }
    void setAllowsClearing(bool allowsClearing);

    bool isRecording() const { return m_recording; }
    // Every change of the recording state goes through here.
    virtual void setRecording(bool recording);
    // The drawn state of the control's button.
    bool isHighlighted() const { return m_highlighted; }
    void setHighlighted(bool highlighted);

    // Class-wide options of what counts as a valid combination.
    static void setAllowsAnyShortcutWithOptionModifier(bool allows);
    static bool allowsAnyShortcutWithOptionModifier();
    static void setAllowsSpaceAndEscapeWithoutModifiers(bool allows);
    static bool allowsSpaceAndEscapeWithoutModifiers();

    // The combinations the desktop keeps for itself; empty unless the program sets them.
    static void setSystemShortcuts(const QList<KLXKeyCombo> &shortcuts);
    static QList<KLXKeyCombo> systemShortcuts();

    virtual bool isShortcutValid(const KLXKeyCombo &combo) const;
    // Taken by a system shortcut, or by an item of the application's own menus.
    virtual bool isShortcutTaken(const KLXKeyCombo &combo, Error *error) const;
    // Taken by an action of the menus of the application's main windows.
    virtual bool isShortcutTakenInMenu(const KLXKeyCombo &combo, Error *error) const;

    QString displayText() const;

    // How a recorder looks, so that a list can paint rows of recorders without widgets.
    struct Look
    {
        QString text;
        bool placeholder = false;
        bool highlighted = false;
        bool clearButton = false;
        Appearance appearance = Appearance::Default;
    };
    Look look() const;
    static void drawLook(QPainter &painter, const QRect &rect, const QPalette &palette, const Look &look);
    static QRect clearButtonRect(const QRect &rect);
    // The width a look needs to show a text in full, with or without the clear button.
    static int lookWidthForText(const QFontMetrics &metrics, const QString &text, bool clearButton);
    // The text of a value as the recorder shows it, and of no value.
    static QString displayTextForValue(const std::optional<KLXKeyCombo> &value);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // Where the clear button sits, in widget coordinates; empty when none is shown.
    QRect clearButtonRect() const;

    static inline const QString ErrorDomain = QStringLiteral("ShortcutRecorder");

Q_SIGNALS:
    void recordingChanged(bool recording);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool event(QEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void updateHeldModifiers(Qt::KeyboardModifiers modifiers);
    void handleRecordedKey(QKeyEvent *event);
    void beginRecordingIfAllowed();

    std::optional<KLXKeyCombo> m_value;
    ValueChangeCallback m_valueChange;
    QPointer<QObject> m_delegate;
    Appearance m_appearance = Appearance::Default;
    bool m_allowsClearing = false;
    bool m_recording = false;
    bool m_highlighted = false;
    quint32 m_heldModifiers = 0;
};
