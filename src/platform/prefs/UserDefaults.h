#pragma once

#include "platform/plist/PropertyList.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class PreferencesService;

// The program's own settings: one domain of the preferences service, over a layer of
// registered defaults kept in memory. A stored value of the wrong type for a getter
// counts as absent (the registered default, if of the right type, answers instead).
// Every set or remove made through this object that changes the file emits
// valueChanged for its key.
//
// Writes are coalesced: a change is in the service at once (every reader in the process
// sees it) and reaches the file on a later turn of the event loop, together with the
// other changes made meanwhile, replaced atomically but not synced. synchronize() writes
// at once and syncs; quitting the application and destroying the object do too, and once
// the application is quitting every change is written as it is made.
class UserDefaults : public QObject
{
    Q_OBJECT

public:
    static inline const QString ProgramDomain = QStringLiteral("com.korvane.Keylooms");

    explicit UserDefaults(const QString &domain, PreferencesService &service, QObject *parent = nullptr);
    // Keeps the service alive as long as these defaults.
    UserDefaults(const QString &domain, std::shared_ptr<PreferencesService> service, QObject *parent = nullptr);
    ~UserDefaults() override;
    // The program's domain on the preferences service that was shared when the defaults
    // were made; tests replace them with ScopedOverride<UserDefaults>.
    static UserDefaults &standardUserDefaults();
    static std::shared_ptr<UserDefaults> makeDefaultService();

    QString domain() const { return m_domain; }

    // Stored value, else the registered default, else null.
    PropertyList objectForKey(const QString &key) const;
    std::optional<QString> stringForKey(const QString &key) const;
    std::optional<QDateTime> dateForKey(const QString &key) const;
    std::optional<QByteArray> dataForKey(const QString &key) const;
    std::optional<PropertyList::Array> arrayForKey(const QString &key) const;
    std::optional<PropertyList::Dictionary> dictionaryForKey(const QString &key) const;
    // Numbers: integer or real; booleans also answer integerForKey as 0/1 and an integer
    // answers boolForKey as non-zero. Absent or of another type: 0 / 0.0 / false.
    qint64 integerForKey(const QString &key) const;
    double doubleForKey(const QString &key) const;
    bool boolForKey(const QString &key) const;

    // A null value removes the key. False when the domain could not be written.
    bool setObject(const PropertyList &value, const QString &key);
    bool setString(const QString &value, const QString &key) { return setObject(PropertyList(value), key); }
    bool setInteger(qint64 value, const QString &key) { return setObject(PropertyList::integer(value), key); }
    bool setDouble(double value, const QString &key) { return setObject(PropertyList::real(value), key); }
    bool setBool(bool value, const QString &key) { return setObject(PropertyList::boolean(value), key); }
    bool setDate(const QDateTime &value, const QString &key) { return setObject(PropertyList::date(value), key); }
    bool removeObjectForKey(const QString &key) { return setObject(PropertyList(), key); }

    // Writes the changes not yet written and syncs them; false when the file could not be
    // written (the changes stay pending, and a later write tries again).
    bool synchronize();

    // Adds to the registered defaults (later registrations win per key). Nothing is
    // written and nothing is signalled.
    void registerDefaults(const PropertyList::Dictionary &defaults);

    // Calls handler after every change of key made through this object, until context
    // is destroyed.
    QMetaObject::Connection observe(const QString &key, QObject *context, std::function<void()> handler);

signals:
    void valueChanged(const QString &key);

private:
    // The stored value when it passes accept, else the registered one when it does.
    PropertyList lookUp(const QString &key, bool (*accept)(const PropertyList &)) const;
    void followApplicationQuit();
    void scheduleWrite();
    void writePending();

    QString m_domain;
    PreferencesService &m_service;
    std::shared_ptr<PreferencesService> m_serviceKeeper;
    PropertyList::Dictionary m_registered;
    bool m_writeScheduled = false;
    bool m_quitting = false;
};
