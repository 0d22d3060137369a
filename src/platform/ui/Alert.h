#pragma once

#include "platform/runtime/Error.h"

#include <QIcon>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include <QWidget>

// A question or a report shown to the user: a message, an informative text, buttons whose
// responses number 1000, 1001, 1002, ... in the order they were added, and an optional
// accessory widget under the texts. Shown application-modal with runModal() or attached
// to a window with beginSheetModalForWindow(). Every alert goes through the shared
// AlertPresenter, which tests replace to answer in advance.
class Alert
{
public:
    enum class Style { Warning, Informational, Critical };
    static constexpr int FirstButtonReturn = 1000;
    static constexpr int SecondButtonReturn = 1001;
    static constexpr int ThirdButtonReturn = 1002;
    using Completion = std::function<void(int response)>;

    Alert() = default;
    ~Alert();
    // A report of error: critical, its description as the message, its recovery
    // suggestion as the informative text, and an OK button.
    static std::unique_ptr<Alert> alertWithError(const Error &error);
    Alert(const Alert &) = delete;
    Alert &operator=(const Alert &) = delete;

    QString messageText() const { return m_messageText; }
    void setMessageText(const QString &text) { m_messageText = text; }
    QString informativeText() const { return m_informativeText; }
    void setInformativeText(const QString &text) { m_informativeText = text; }
    Style alertStyle() const { return m_style; }
    void setAlertStyle(Style style) { m_style = style; }
    QIcon icon() const { return m_icon; }
    void setIcon(const QIcon &icon) { m_icon = icon; }

    // Answers the response of the new button.
    int addButtonWithTitle(const QString &title);
    QStringList buttonTitles() const { return m_buttons; }

    // The alert owns a parentless accessory and deletes it with itself; an accessory with a
    // parent stays its parent's. The presenter borrows it while the alert is up and hands
    // it back, so the caller can read its state after runModal() or in the completion, or
    // show the same view in a later alert.
    void setAccessoryView(QWidget *view);
    QWidget *accessoryView() const { return m_accessory; }

    // Application-modal; answers the response of the button pressed.
    int runModal();
    // Attached to window (application-modal when window is null). The completion runs
    // later on the main thread, never inside this call. The alert must stay alive until
    // then: keep it in a shared_ptr captured by the completion, or use the overload below.
    void beginSheetModalForWindow(QWidget *window, Completion completion);
    static void beginSheet(std::shared_ptr<Alert> alert, QWidget *window, Completion completion);

private:
    QString m_messageText;
    QString m_informativeText;
    Style m_style = Style::Warning;
    QIcon m_icon;
    QStringList m_buttons;
    QPointer<QWidget> m_accessory;
};

// Shows alerts. The default one uses dialogs of our own; tests install a scripted one
// with ScopedOverride<AlertPresenter>.
class AlertPresenter
{
public:
    virtual ~AlertPresenter() = default;

    virtual int runModal(Alert &alert) = 0;
    virtual void beginSheet(Alert &alert, QWidget *window, Alert::Completion completion) = 0;
    virtual void beep() = 0;
    // True while an alert of this presenter is up (modal or attached to a window).
    virtual bool isPresenting() const = 0;

    static AlertPresenter &shared();
    static std::shared_ptr<AlertPresenter> makeDefaultService();
};

// The system's short warning sound.
void beep();
