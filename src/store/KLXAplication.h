#pragma once

#include <QHashFunctions>
#include <QIcon>
#include <QList>
#include <QMutex>
#include <QString>

#include <memory>
#include <optional>

class KLXMenuItem;

// One application as the sidebar lists it, or the All Applications row (no bundle
// identifier), which stands for the global preferences domain. A record with neither
// identifier nor name is the sidebar's separator row. It also caches the application's
// menu tree so that a tree read once shows again at once.
//
// Every accessor is thread-safe: menu loading on a background queue holds records that
// the main thread updates. A null QString stands for "none".
class KLXAplication final
{
public:
    using MenuItems = QList<std::shared_ptr<const KLXMenuItem>>;

    // The four views of one menu tree, always set and cleared together.
    struct MenuCache
    {
        MenuItems topLevelMenuItems; // the menu bar's menus, sorted by title
        MenuItems allMenuItems; // every item below the top level, flattened, sorted by title
        MenuItems nodeMenuItems; // the items of allMenuItems that have children
        MenuItems leafMenuItems; // the items of allMenuItems without children
    };

    KLXAplication(const QString &bundleIdentifier, const QString &localizedName);
    KLXAplication(const KLXAplication &) = delete;
    KLXAplication &operator=(const KLXAplication &) = delete;

    const QString &bundleIdentifier() const { return m_bundleIdentifier; }

    QString localizedName() const;
    void setLocalizedName(const QString &name);
    QIcon icon() const;
    void setIcon(const QIcon &icon);

    // nullopt while no tree is cached.
    std::optional<MenuCache> menuCache() const;
    std::optional<MenuItems> topLevelMenuItems() const;
    std::optional<MenuItems> allMenuItems() const;
    std::optional<MenuItems> nodeMenuItems() const;
    std::optional<MenuItems> leafMenuItems() const;
    // Sets all four arrays at once, or with nullopt clears them.
    void setMenuCache(std::optional<MenuCache> cache);

    // Records of one application are equal whatever their names and icons; a record
    // without bundle identifier equals only itself.
    bool isEqual(const KLXAplication &other) const;
    size_t hash(size_t seed = 0) const;

private:
    const QString m_bundleIdentifier;
    mutable QMutex m_mutex;
    QString m_localizedName;
    QIcon m_icon;
    std::optional<MenuCache> m_menuCache;
};

inline bool operator==(const KLXAplication &a, const KLXAplication &b)
{
    return a.isEqual(b);
}

inline size_t qHash(const KLXAplication &application, size_t seed = 0)
{
    return application.hash(seed);
}
