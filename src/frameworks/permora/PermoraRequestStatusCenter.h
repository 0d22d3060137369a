#pragma once

#include "frameworks/permora/PermoraIdentifiers.h"

#include "platform/runtime/Clock.h"
#include "platform/runtime/Scheduler.h"

#include <QHash>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// The status of each permission. A permission is granted (2) when this process can in
// fact do what it stands for (Full Disk Access: the user's Library/Preferences and
// Library/Containers are writable; Accessibility: an element source for other
// applications is available) and the user has not turned it off in the privacy
// settings; otherwise it is not (0). Probes are cached for a short while, so the status
// call stays cheap. Main thread.
class PermoraRequestStatusCenter : public QObject
{
    Q_OBJECT
public:
    using Probe = std::function<bool(const QString &identifier)>;
    enum class Decision { None, Granted, Denied };

    // Probes age on the scheduler's clock (the main scheduler's when none is given).
    explicit PermoraRequestStatusCenter(Scheduler *scheduler = nullptr, QObject *parent = nullptr);

    // The process-wide centre; tests install their own with
    // ScopedOverride<PermoraRequestStatusCenter>.
    static PermoraRequestStatusCenter *sharedRequestStatusCenter();
    static std::shared_ptr<PermoraRequestStatusCenter> makeDefaultService();

    int privacyAuthorizationStatusForIdentifier(const QString &identifier);
    // Guides the user to the permission in the privacy settings unless silent.
    void requestPrivacyAuthorizationForIdentifier(const QString &identifier, bool silent);

    // What the user chose in the privacy settings, kept in the program's support folder.
    Decision userDecision(const QString &identifier);
    bool setUserDecision(const QString &identifier, Decision decision);
    // Whether the probe lets the permission be granted at all.
    bool isAvailable(const QString &identifier);

    // Seams for tests: a fixed status per identifier (nullopt removes it) and the probe.
    void setStatusOverride(const QString &identifier, std::optional<int> status);
    void setProbe(Probe probe);
    // Forgets cached probes and decisions; the next call looks again.
    void invalidate();

    // The file that holds the user's decisions.
    static QString settingsFilePath();
    static bool defaultProbe(const QString &identifier);

    // How long a probe's answer is used before the permission is probed again.
    static constexpr std::chrono::milliseconds ProbeLifetime { 2000 };

signals:
    void statusesChanged();

private:
    void loadDecisions();

    QHash<QString, int> m_overrides;
    Probe m_probe;
    Scheduler *m_scheduler;
    QHash<QString, bool> m_probed;
    std::optional<Clock::SteadyTime> m_probedAt;
    QHash<QString, Decision> m_decisions;
    bool m_decisionsLoaded = false;
};
