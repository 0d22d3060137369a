#pragma once

#include "platform/ui/Alert.h"

#include <QPointer>
#include <QWidget>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <vector>

// Answers alerts from a script instead of showing them, and records each one. Install it
// with ScopedOverride<AlertPresenter> presenter(scripted). An alert with no scripted
// answer fails the running test and answers 1000, unless a default answer is set. Sheet
// completions run on a later turn of the event loop, as the real ones do.
class ScriptedAlertPresenter : public AlertPresenter
{
public:
    struct Presented
    {
        QString messageText;
        QString informativeText;
        QStringList buttons;
        Alert::Style style = Alert::Style::Warning;
        bool sheet = false;
        QPointer<QWidget> window;
        bool hadAccessory = false;
        int response = 0;
    };
    // May look at (and change) the alert's accessory before answering.
    using Answerer = std::function<int(Alert &)>;

    void answerNext(int response);
    // Answers with the button of that title; fails the test when the alert has none.
    void answerNextWithButton(const QString &title);
    void answerNext(Answerer answerer);
    void setDefaultAnswer(int response) { m_defaultAnswer = response; }
    int pendingAnswers() const { return int(m_answers.size()); }

    const std::vector<Presented> &presented() const { return m_presented; }
    const Presented &last() const;
    int beepCount() const { return m_beeps; }
    void clear();

    int runModal(Alert &alert) override;
    void beginSheet(Alert &alert, QWidget *window, Alert::Completion completion) override;
    void beep() override { ++m_beeps; }
    bool isPresenting() const override { return m_presenting > 0; }
    // Makes isPresenting() answer true, as while a real alert is up.
    void setPresenting(bool presenting) { m_presenting = presenting ? 1 : 0; }

private:
    int answer(Alert &alert, bool sheet, QWidget *window);

    std::deque<Answerer> m_answers;
    std::vector<Presented> m_presented;
    int m_defaultAnswer = -1;
    int m_beeps = 0;
    int m_presenting = 0;
};
