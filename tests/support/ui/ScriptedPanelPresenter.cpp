/*
 * Answers file panels from two queues, one for opening and one for saving, and records the options
 * of every request. The begin functions get their answer from the matching run function, then
 * deliver it through the event loop.
 */
#include "ScriptedPanelPresenter.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>

std::optional<QStringList> ScriptedPanelPresenter::runOpenPanel(const OpenPanelOptions &options)
{
    m_openPanels.push_back(options);
    // An empty queue is a test failure, unlike a queued nullopt, which is a scripted cancel.
    if (m_open.empty()) {
        ADD_FAILURE() << "unexpected open panel: " << options.message.toStdString();
        return std::nullopt;
    }
    auto answer = m_open.front();
    m_open.pop_front();
    return answer;
}

void ScriptedPanelPresenter::beginOpenPanel(const OpenPanelOptions &options, QWidget *, OpenCompletion completion)
{
    // The answer is taken now, not when the completion runs, so answers go out in the order the
    // panels were begun.
    auto answer = runOpenPanel(options);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [answer, completion]() { completion(answer); }, Qt::QueuedConnection);
}

std::optional<QString> ScriptedPanelPresenter::runSavePanel(const SavePanelOptions &options)
{
    m_savePanels.push_back(options);
    if (m_save.empty()) {
        ADD_FAILURE() << "unexpected save panel: " << options.message.toStdString();
        return std::nullopt;
    }
    auto answer = m_save.front();
    m_save.pop_front();
    return answer;
}

void ScriptedPanelPresenter::beginSavePanel(const SavePanelOptions &options, QWidget *, SaveCompletion completion)
{
    auto answer = runSavePanel(options);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [answer, completion]() { completion(answer); }, Qt::QueuedConnection);
}
