#pragma once

#include "platform/ui/Panels.h"

#include <deque>
#include <optional>
#include <vector>

// Answers open and save panels from a script and records what each offered. Install it
// with ScopedOverride<PanelPresenter>. A panel with no scripted answer fails the running
// test and is cancelled. Sheet completions run on a later turn of the event loop.
class ScriptedPanelPresenter : public PanelPresenter
{
public:
    void chooseNext(const QStringList &paths) { m_open.push_back(paths); }
    void saveNextAs(const QString &path) { m_save.push_back(path); }
    void cancelNextOpen() { m_open.push_back(std::nullopt); }
    void cancelNextSave() { m_save.push_back(std::nullopt); }

    const std::vector<OpenPanelOptions> &openPanels() const { return m_openPanels; }
    const std::vector<SavePanelOptions> &savePanels() const { return m_savePanels; }

    std::optional<QStringList> runOpenPanel(const OpenPanelOptions &options) override;
    void beginOpenPanel(const OpenPanelOptions &options, QWidget *window, OpenCompletion completion) override;
    std::optional<QString> runSavePanel(const SavePanelOptions &options) override;
    void beginSavePanel(const SavePanelOptions &options, QWidget *window, SaveCompletion completion) override;

private:
    std::deque<std::optional<QStringList>> m_open;
    std::deque<std::optional<QString>> m_save;
    std::vector<OpenPanelOptions> m_openPanels;
    std::vector<SavePanelOptions> m_savePanels;
};
