/*
 * Guards a record's name, icon and menu cache with one mutex, which each accessor holds while it
 * copies a value in or out. The bundle identifier is const, so isEqual and hash read it without
 * locking. Separate calls to the menu getters may straddle a setMenuCache; menuCache() returns all
 * four lists from one moment.
 */
#include "store/KLXAplication.h"

#include <utility>

KLXAplication::KLXAplication(const QString &bundleIdentifier, const QString &localizedName)
    : m_bundleIdentifier(bundleIdentifier)
    , m_localizedName(localizedName)
{ }

QString KLXAplication::localizedName() const
{
    QMutexLocker lock(&m_mutex);
    return m_localizedName;
}

void KLXAplication::setLocalizedName(const QString &name)
{
    QMutexLocker lock(&m_mutex);
    m_localizedName = name;
}

QIcon KLXAplication::icon() const
{
    QMutexLocker lock(&m_mutex);
    return m_icon;
}

void KLXAplication::setIcon(const QIcon &icon)
{
    QMutexLocker lock(&m_mutex);
    m_icon = icon;
}

std::optional<KLXAplication::MenuCache> KLXAplication::menuCache() const
{
    QMutexLocker lock(&m_mutex);
    return m_menuCache;
}

std::optional<KLXAplication::MenuItems> KLXAplication::topLevelMenuItems() const
{
    QMutexLocker lock(&m_mutex);
    // A cached but empty list comes back as an empty list, not as nullopt.
    return m_menuCache ? std::optional(m_menuCache->topLevelMenuItems) : std::nullopt;
}

std::optional<KLXAplication::MenuItems> KLXAplication::allMenuItems() const
{
    QMutexLocker lock(&m_mutex);
    return m_menuCache ? std::optional(m_menuCache->allMenuItems) : std::nullopt;
}

std::optional<KLXAplication::MenuItems> KLXAplication::nodeMenuItems() const
{
    QMutexLocker lock(&m_mutex);
    return m_menuCache ? std::optional(m_menuCache->nodeMenuItems) : std::nullopt;
}

std::optional<KLXAplication::MenuItems> KLXAplication::leafMenuItems() const
{
    QMutexLocker lock(&m_mutex);
    return m_menuCache ? std::optional(m_menuCache->leafMenuItems) : std::nullopt;
}

void KLXAplication::setMenuCache(std::optional<MenuCache> cache)
{
    QMutexLocker lock(&m_mutex);
    m_menuCache = std::move(cache);
}

bool KLXAplication::isEqual(const KLXAplication &other) const
{
    // Needed for records without an identifier, which the comparison below would make unequal even
    // to themselves.
    if (this == &other)
        return true;
    // Qt treats a null string as equal to an empty one; "none" must match nothing.
    return !m_bundleIdentifier.isNull() && !other.m_bundleIdentifier.isNull()
        && m_bundleIdentifier == other.m_bundleIdentifier;
}

size_t KLXAplication::hash(size_t seed) const
{
    // Equal records must hash alike, so only the identifier counts. Records without one all get
    // the seed and collide, and isEqual then tells them apart.
    return m_bundleIdentifier.isNull() ? seed : qHash(m_bundleIdentifier, seed);
}
