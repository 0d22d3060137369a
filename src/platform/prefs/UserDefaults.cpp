/*
 * Answers typed reads of one preferences domain and passes changes on to the preferences service,
 * choosing when they reach the file. Getters go through lookUp, which tries the stored value and
 * then the registered layer. Setters end in setObject, which normally defers the write and queues
 * one writePending call; once m_quitting is set it writes through instead. m_writeScheduled keeps
 * the queue to a single call, and synchronize writes without waiting for it.
 */
#include "platform/prefs/UserDefaults.h"

#include "platform/log/SystemLog.h"
#include "platform/prefs/PreferencesService.h"
#include "platform/runtime/SharedService.h"

#include <QCoreApplication>

UserDefaults::UserDefaults(const QString &domain, PreferencesService &service, QObject *parent)
    : QObject(parent)
    , m_domain(domain)
    , m_service(service)
{
    followApplicationQuit();
}

// m_service is declared before m_serviceKeeper, so the reference is bound while service still
// holds the pointer and the move comes after. service must not be null.
UserDefaults::UserDefaults(const QString &domain, std::shared_ptr<PreferencesService> service, QObject *parent)
    : QObject(parent)
    , m_domain(domain)
    , m_service(*service)
    , m_serviceKeeper(std::move(service))
{
    followApplicationQuit();
}

UserDefaults::~UserDefaults()
{
    // A failure here is only logged, since no caller is left to see the result. With the reference
    // constructor, the service must outlive this object.
    synchronize();
}

void UserDefaults::followApplicationQuit()
{
    // Direct: by the time a queued call would run, the event loop has stopped.
    if (QCoreApplication *application = QCoreApplication::instance()) {
        // The flag is set before the write, so a change made by a slot that runs after this one is
        // written through by setObject. It is not set back.
        connect(application, &QCoreApplication::aboutToQuit, this, [this] {
            m_quitting = true;
            synchronize();
        });
    }
}

bool UserDefaults::synchronize()
{
    Error error;
    if (m_service.writePendingValues(m_domain, PreferencesService::Durability::Synced, &error))
        return true;
    SystemLog::write(QStringLiteral("UserDefaults: %1").arg(error.description));
    return false;
}

void UserDefaults::scheduleWrite()
{
    if (m_writeScheduled)
        return;
    m_writeScheduled = true;
    // The next turn of the event loop, not a timer: what one piece of work changes goes
    // out in one write right after it.
    QMetaObject::invokeMethod(this, &UserDefaults::writePending, Qt::QueuedConnection);
}

void UserDefaults::writePending()
{
    // Cleared before the write, so the next change can queue a new call even when this write
    // fails. A failure queues no retry by itself.
    m_writeScheduled = false;
    Error error;
    if (!m_service.writePendingValues(m_domain, PreferencesService::Durability::Unsynced, &error))
        SystemLog::write(QStringLiteral("UserDefaults: %1").arg(error.description));
}

UserDefaults &UserDefaults::standardUserDefaults()
{
    return SharedService<UserDefaults>::get();
}

std::shared_ptr<UserDefaults> UserDefaults::makeDefaultService()
{
    return std::make_shared<UserDefaults>(ProgramDomain, SharedService<PreferencesService>::instance());
}

// The type test is applied to each layer on its own: with a string stored and the integer 3
// registered for a key, integerForKey gives 3, not 0.
PropertyList UserDefaults::lookUp(const QString &key, bool (*accept)(const PropertyList &)) const
{
    const PropertyList stored = m_service.copyValue(key, m_domain);
    if (!stored.isNull() && accept(stored))
        return stored;
    const PropertyList registered = m_registered.value(key);
    if (!registered.isNull() && accept(registered))
        return registered;
    return {};
}

PropertyList UserDefaults::objectForKey(const QString &key) const
{
    return lookUp(key, [](const PropertyList &) { return true; });
}

std::optional<QString> UserDefaults::stringForKey(const QString &key) const
{
    return lookUp(key, [](const PropertyList &v) { return v.isString(); }).asString();
}

std::optional<QDateTime> UserDefaults::dateForKey(const QString &key) const
{
    return lookUp(key, [](const PropertyList &v) { return v.isDate(); }).asDate();
}

std::optional<QByteArray> UserDefaults::dataForKey(const QString &key) const
{
    return lookUp(key, [](const PropertyList &v) { return v.isData(); }).asData();
}

std::optional<PropertyList::Array> UserDefaults::arrayForKey(const QString &key) const
{
    // The named local keeps the value alive while the pointer from asArray is used; the caller
    // gets a copy of the array.
    const PropertyList value = lookUp(key, [](const PropertyList &v) { return v.isArray(); });
    if (const PropertyList::Array *array = value.asArray())
        return *array;
    return std::nullopt;
}

std::optional<PropertyList::Dictionary> UserDefaults::dictionaryForKey(const QString &key) const
{
    const PropertyList value = lookUp(key, [](const PropertyList &v) { return v.isDictionary(); });
    if (const PropertyList::Dictionary *dictionary = value.asDictionary())
        return *dictionary;
    return std::nullopt;
}

namespace {
bool isNumeric(const PropertyList &v)
{
    return v.isNumber() || v.isBoolean();
}
} // namespace

qint64 UserDefaults::integerForKey(const QString &key) const
{
    const PropertyList value = lookUp(key, isNumeric);
    if (const auto b = value.asBoolean())
        return *b ? 1 : 0;
    if (const auto i = value.asInteger())
        return *i;
    if (const auto r = value.asReal()) {
        // Out-of-range reals (and NaN) would be undefined as integers.
        if (!(*r > -9.2e18 && *r < 9.2e18))
            return 0;
        // Truncates toward zero: 2.9 gives 2 and -2.9 gives -2.
        return qint64(*r);
    }
    return 0;
}

double UserDefaults::doubleForKey(const QString &key) const
{
    const PropertyList value = lookUp(key, [](const PropertyList &v) { return v.isNumber(); });
    return value.asNumber().value_or(0.0);
}

bool UserDefaults::boolForKey(const QString &key) const
{
    // Any non-zero number is true, so a stored 0.5 gives true here while integerForKey gives 0.
    const PropertyList value = lookUp(key, isNumeric);
    if (const auto b = value.asBoolean())
        return *b;
    if (const auto n = value.asNumber())
        return *n != 0.0;
    return false;
}

bool UserDefaults::setObject(const PropertyList &value, const QString &key)
{
    bool changed = false;
    if (m_quitting) {
        // Read before setValue replaces it, since that call does not report a change. Only the
        // stored layer is compared: storing a value equal to the registered default still counts
        // as a change if nothing was stored.
        const PropertyList before = m_service.copyValue(key, m_domain);
        if (!m_service.setValue(key, value, m_domain))
            return false;
        changed = before != value;
    } else {
        // The deferred set tells whether the value changed, so the domain is looked at once.
        if (!m_service.setValueDeferred(key, value, m_domain, nullptr, &changed))
            return false;
        // Asks for pending values rather than looking at changed, so that setting an unchanged
        // value still queues another try for values an earlier failed write left behind.
        if (m_service.hasPendingValues(m_domain))
            scheduleWrite();
    }
    if (changed)
        emit valueChanged(key);
    return true;
}

void UserDefaults::registerDefaults(const PropertyList::Dictionary &defaults)
{
    for (auto it = defaults.cbegin(); it != defaults.cend(); ++it)
        m_registered.insert(it.key(), it.value());
}

QMetaObject::Connection UserDefaults::observe(const QString &key, QObject *context, std::function<void()> handler)
{
    // The signal carries the keys of all changes, so each observer filters for its own. handler
    // must not be empty, because calling an empty std::function throws.
    return connect(this, &UserDefaults::valueChanged, context, [key, handler = std::move(handler)](const QString &k) {
        if (k == key)
            handler();
    });
}
