#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QSocketNotifier;

// Watches the program's bundle folder and ends the program once the bundle is gone
// (moved to the Trash, deleted, replaced by nothing). A bundle replaced at the same path
// is watched anew. Nothing in the launch starts one.
class KVMainBundleWatcher : public QObject
{
    Q_OBJECT

public:
    explicit KVMainBundleWatcher(QObject *parent = nullptr);
    ~KVMainBundleWatcher() override;

    // The event source while one is open; null when the bundle could not be watched.
    QSocketNotifier *watcherSource() const;

    void watchMainBundle();
    // Does nothing while something exists at the bundle path; otherwise logs, ends the
    // application and exits with status 0 (tests replace that last step).
    void mainBundleChanged();

    void setTerminationHandler(std::function<void()> handler);

private:
    struct Source;
    void sourceActivated();
    void cancelSource();

    std::unique_ptr<Source> m_watcherSource;
    std::function<void()> m_terminationHandler;
};
