/*
 * Replaces the user for alerts: scripted answers wait in a queue, and each alert takes the front
 * one. Modal alerts and sheets share answer(), which records the alert and picks the response. A
 * modal call returns that response directly, while a sheet queues its completion on the
 * application object, so the event loop must run before it arrives.
 */
#include "ScriptedAlertPresenter.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>

void ScriptedAlertPresenter::answerNext(int response)
{
    m_answers.push_back([response](Alert &) { return response; });
}

void ScriptedAlertPresenter::answerNextWithButton(const QString &title)
{
    m_answers.push_back([title](Alert &alert) {
        const qsizetype index = alert.buttonTitles().indexOf(title);
        if (index < 0) {
            ADD_FAILURE() << "the alert \"" << alert.messageText().toStdString() << "\" has no button \""
                          << title.toStdString() << "\"";
            return Alert::FirstButtonReturn;
        }
        // Responses count up from the first button: the second title, index 1, gives
        // FirstButtonReturn + 1.
        return Alert::FirstButtonReturn + int(index);
    });
}

void ScriptedAlertPresenter::answerNext(Answerer answerer)
{
    m_answers.push_back(std::move(answerer));
}

const ScriptedAlertPresenter::Presented &ScriptedAlertPresenter::last() const
{
    static const Presented none;
    if (m_presented.empty()) {
        ADD_FAILURE() << "no alert was presented";
        return none;
    }
    return m_presented.back();
}

void ScriptedAlertPresenter::clear()
{
    m_answers.clear();
    m_presented.clear();
    m_beeps = 0;
}

int ScriptedAlertPresenter::answer(Alert &alert, bool sheet, QWidget *window)
{
    // The texts are copied before the answerer runs, because it may change the alert.
    Presented record;
    record.messageText = alert.messageText();
    record.informativeText = alert.informativeText();
    record.buttons = alert.buttonTitles();
    record.style = alert.alertStyle();
    record.sheet = sheet;
    record.window = window;
    record.hadAccessory = alert.accessoryView() != nullptr;

    int response;
    if (!m_answers.empty()) {
        // Taken off the queue before the call, so an answerer can add answers or present another
        // alert.
        Answerer answerer = std::move(m_answers.front());
        m_answers.pop_front();
        ++m_presenting;
        response = answerer(alert);
        --m_presenting;
    } else if (m_defaultAnswer >= 0) {
        response = m_defaultAnswer;
    } else {
        ADD_FAILURE() << "unexpected alert: \"" << alert.messageText().toStdString() << "\" / \""
                      << alert.informativeText().toStdString() << "\"";
        response = Alert::FirstButtonReturn;
    }
    record.response = response;
    m_presented.push_back(record);
    return response;
}

int ScriptedAlertPresenter::runModal(Alert &alert)
{
    return answer(alert, false, nullptr);
}

void ScriptedAlertPresenter::beginSheet(Alert &alert, QWidget *window, Alert::Completion completion)
{
    const int response = answer(alert, true, window);
    // Raised until the queued call runs, so isPresenting() stays true between this return and the
    // completion.
    ++m_presenting;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [this, response, completion = std::move(completion)]() {
            // Lowered first, so the completion no longer counts this sheet as being up.
            --m_presenting;
            if (completion)
                completion(response);
        },
        Qt::QueuedConnection);
}
