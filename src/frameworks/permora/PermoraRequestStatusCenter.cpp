/*
 * Works out whether each permission counts as granted from three sources: a fixed override, a
 * probe of what the process can do, and the user's stored decision. Probe answers are held for a
 * short time and decisions are read lazily from a JSON file, so repeated status calls rarely touch
 * the disk. A change of decision is written to the file before it is taken into memory. Changes
 * made through the setters, and invalidate, announce themselves with statusesChanged, on which
 * listeners ask again.
 */
#include "frameworks/permora/PermoraRequestStatusCenter.h"

#include "frameworks/permora/Permora.h"
#include "platform/accessibility/AccessibilitySource.h"
#include "platform/files/AtomicWrite.h"
#include "platform/files/SupportDirectory.h"
#include "platform/runtime/SharedService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <unistd.h>

namespace {
// These two words are the file format: loadDecisions recognises nothing else, so changing them
// would lose the decisions already saved.
const QString GrantedValue = QStringLiteral("granted");
const QString DeniedValue = QStringLiteral("denied");

// A folder this process may write into: the folder itself when it exists, else the
// nearest existing folder above it (where it could be made).
bool isWritableFolder(const QString &path)
{
    QFileInfo info(path);
    while (!info.exists()) {
        const QString parent = info.absolutePath();
        // The root is its own parent; without this test the climb would never end for a path with
        // nothing existing above it.
        if (parent == info.absoluteFilePath())
            return false;
        info = QFileInfo(parent);
    }
    // Making an entry in a folder needs both write and search permission. If Library/Containers is
    // missing but Library exists, Library is what gets tested; a plain file in the way fails
    // isDir.
    return info.isDir() && ::access(QFile::encodeName(info.absoluteFilePath()).constData(), W_OK | X_OK) == 0;
}
} // namespace

PermoraRequestStatusCenter::PermoraRequestStatusCenter(Scheduler *scheduler, QObject *parent)
    : QObject(parent)
    , m_probe(&PermoraRequestStatusCenter::defaultProbe)
    , m_scheduler(scheduler)
{ }

PermoraRequestStatusCenter *PermoraRequestStatusCenter::sharedRequestStatusCenter()
{
    return &SharedService<PermoraRequestStatusCenter>::get();
}

std::shared_ptr<PermoraRequestStatusCenter> PermoraRequestStatusCenter::makeDefaultService()
{
    return makeApplicationOwnedService<PermoraRequestStatusCenter>();
}

QString PermoraRequestStatusCenter::settingsFilePath()
{
    const QString folder = applicationSupportPath();
    // An empty support path gives an empty file path instead of one at the root of the disk.
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/PrivacySettings.json");
}

bool PermoraRequestStatusCenter::defaultProbe(const QString &identifier)
{
    if (identifier == PermoraPrivacyFullDiskAccess) {
        const QString home = qEnvironmentVariable("HOME");
        if (home.isEmpty())
            return false;
        // Both folders must pass; one that is read-only is enough to make the permission
        // unavailable.
        return isWritableFolder(home + QStringLiteral("/Library/Preferences"))
            && isWritableFolder(home + QStringLiteral("/Library/Containers"));
    }
    if (identifier == PermoraPrivacyAssistive)
        return AccessibilitySource::shared()->isAvailableForOtherApplications();
    return false;
}

bool PermoraRequestStatusCenter::isAvailable(const QString &identifier)
{
    const Clock::SteadyTime now = Scheduler::given(m_scheduler).clock().steadyNow();
    // One time stamp covers the whole cache. With a first probe at 0 ms and another permission
    // probed at 1900 ms, a call at 2001 ms drops both answers; at exactly 2000 ms they still hold.
    if (!m_probedAt || now - *m_probedAt > ProbeLifetime) {
        m_probed.clear();
        m_probedAt = now;
    }
    auto found = m_probed.constFind(identifier);
    if (found == m_probed.constEnd())
        found = m_probed.insert(identifier, m_probe ? m_probe(identifier) : false);
    return *found;
}

int PermoraRequestStatusCenter::privacyAuthorizationStatusForIdentifier(const QString &identifier)
{
    // An override wins over everything, unknown identifiers included, and neither the probe nor
    // the decisions are consulted.
    if (auto found = m_overrides.constFind(identifier); found != m_overrides.constEnd())
        return *found;
    if (identifier != PermoraPrivacyFullDiskAccess && identifier != PermoraPrivacyAssistive)
        return PermoraStatusNotDetermined;
    // Only an explicit denial counts against an available permission: Decision::None falls through
    // to granted. A stored grant cannot make up for a failed probe.
    if (!isAvailable(identifier) || userDecision(identifier) == Decision::Denied)
        return PermoraStatusDenied;
    return PermoraStatusGranted;
}

void PermoraRequestStatusCenter::requestPrivacyAuthorizationForIdentifier(const QString &identifier, bool silent)
{
    // Dropping the caches first makes the settings opened below show a fresh probe, even when the
    // last one is under two seconds old.
    invalidate();
    if (!silent)
        Permora::openPrivacyPreferencesWithAnchor(identifier);
}

void PermoraRequestStatusCenter::loadDecisions()
{
    if (m_decisionsLoaded)
        return;
    // Set before reading, so a missing, oversized or unreadable file counts as loaded with no
    // decisions and is not tried again until invalidate.
    m_decisionsLoaded = true;
    m_decisions.clear();
    QFile file(settingsFilePath());
    // A missing file has size 0 and is caught by the failed open. A file of exactly 65536 bytes is
    // still read.
    if (file.size() > 64 * 1024 || !file.open(QIODevice::ReadOnly))
        return;
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // A value that is not a string becomes an empty one and matches neither word. Such entries
        // are skipped, and the next save leaves them out because it writes only what was loaded.
        const QString value = it.value().toString();
        if (value == GrantedValue)
            m_decisions.insert(it.key(), Decision::Granted);
        else if (value == DeniedValue)
            m_decisions.insert(it.key(), Decision::Denied);
    }
}

PermoraRequestStatusCenter::Decision PermoraRequestStatusCenter::userDecision(const QString &identifier)
{
    loadDecisions();
    return m_decisions.value(identifier, Decision::None);
}

bool PermoraRequestStatusCenter::setUserDecision(const QString &identifier, Decision decision)
{
    loadDecisions();
    // The change is made on a copy, so a failed write returns false with the decisions in memory
    // still equal to those in the file, and without a signal.
    QHash<QString, Decision> decisions = m_decisions;
    // No decision is stored as a missing entry, which is also what userDecision returns for an
    // identifier it does not find.
    if (decision == Decision::None)
        decisions.remove(identifier);
    else
        decisions.insert(identifier, decision);

    QJsonObject object;
    for (auto it = decisions.constBegin(); it != decisions.constEnd(); ++it)
        object.insert(it.key(), it.value() == Decision::Granted ? GrantedValue : DeniedValue);
    const QString folder = makeApplicationSupportDirectory();
    if (folder.isEmpty() || !writeFileAtomically(folder + QStringLiteral("/PrivacySettings.json"), QJsonDocument(object).toJson()))
        return false;
    m_decisions = decisions;
    emit statusesChanged();
    return true;
}

void PermoraRequestStatusCenter::setStatusOverride(const QString &identifier, std::optional<int> status)
{
    if (status)
        m_overrides.insert(identifier, *status);
    else
        m_overrides.remove(identifier);
    emit statusesChanged();
}

void PermoraRequestStatusCenter::setProbe(Probe probe)
{
    // An empty function brings back the default probe. The cached answers came from the previous
    // probe, so they are dropped next.
    m_probe = probe ? std::move(probe) : Probe(&PermoraRequestStatusCenter::defaultProbe);
    invalidate();
}

void PermoraRequestStatusCenter::invalidate()
{
    // Both caches are emptied before the signal, since listeners may ask for statuses while it is
    // being sent. Overrides are kept.
    m_probed.clear();
    m_probedAt.reset();
    m_decisionsLoaded = false;
    emit statusesChanged();
}
