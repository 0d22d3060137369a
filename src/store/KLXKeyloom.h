#pragma once

#include "platform/keyboard/KLXKeyCombo.h"
#include "platform/plist/PropertyList.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <memory>
#include <optional>

class KLXAplication;
class Pasteboard;

// The menu-path separator: one ESC character. A title in stored form is the separator,
// then the menu titles from the top level down, separated by it. The one definition;
// code that works on characters uses KLXMenuPathSeparatorCharacter.
inline constexpr QChar KLXMenuPathSeparatorCharacter(0x1B);
inline const QString KLXMenuPathSeparator = QString(KLXMenuPathSeparatorCharacter);

// One user-defined key equivalent, one row of the shortcuts table: the application it
// belongs to (none: all applications), the menu title or path it names, and its
// key-equivalent string. Rows are compared by identity; callers hold them by pointer.
//
// A null QString stands for "none". The titles derived from the title are computed when
// the title is set, so reading a row never writes to it; a row is edited on the main
// thread, and work elsewhere reads copies.
class KLXKeyloom
{
public:
    static inline const QString PasteboardType = QStringLiteral("com.korvane.Keylooms.Keyloom.PLIST");
    // The reading option a pasteboard reader is asked for: the item as a property list.
    static constexpr int PasteboardReadingAsPropertyList = 2;

    KLXKeyloom(const QString &bundleIdentifier, const QString &title, const QString &keyEquivalent);
    // The key equivalent written from a recorder value (none when it cannot be written).
    KLXKeyloom(const QString &bundleIdentifier, const QString &title, const std::optional<KLXKeyCombo> &shortcut);

    const QString &bundleIdentifier() const { return m_bundleIdentifier; }
    void setBundleIdentifier(const QString &bundleIdentifier) { m_bundleIdentifier = bundleIdentifier; }

    const QString &title() const { return m_title; }
    void setTitle(const QString &title);
    // The title as the title field shows and edits it: a stored path without its
    // leading separator.
    const QString &displayTitle() const { return m_displayTitle; }
    // A text with a separator after its first character gains the leading separator;
    // anything else is stored as it stands.
    void setDisplayTitle(const QString &displayTitle);
    // The title as messages quote it: a stored path with "→" between its titles.
    const QString &beautifiedTitle() const { return m_beautifiedTitle; }

    const QString &keyEquivalent() const { return m_keyEquivalent; }
    void setKeyEquivalent(const QString &keyEquivalent);
    // The key equivalent read back; nullopt when it names no key of the current layout.
    std::optional<KLXKeyCombo> shortcut() const;
    void setShortcut(const std::optional<KLXKeyCombo> &shortcut);

    // The placeholder row of an empty table; the first non-empty title or key
    // equivalent turns it into an ordinary row for good.
    bool isPlaceholder() const { return m_isPlaceholder; }
    void setIsPlaceholder(bool isPlaceholder) { m_isPlaceholder = isPlaceholder; }

    const QString &warningMessage() const { return m_warningMessage; }
    void setWarningMessage(const QString &warningMessage) { m_warningMessage = warningMessage; }

    // Pasteboard form: a dictionary of the string entries "bundleIdentifier", "title" and
    // "keyEquivalent", leaving out those that are none.
    static QStringList writableTypesForPasteboard() { return { PasteboardType }; }
    static QStringList readableTypesForPasteboard() { return { PasteboardType }; }
    static int readingOptionsForType(const QString &) { return PasteboardReadingAsPropertyList; }
    PropertyList pasteboardPropertyListForType(const QString &type) const;
    // A row from a pasteboard item, whatever the type it came under. An entry that is no
    // string counts as absent; an item that is no dictionary gives no row.
    static std::shared_ptr<KLXKeyloom> fromPasteboardPropertyList(
        const PropertyList &propertyList, const QString &type);

    // Puts the rows on the pasteboard as one array of items under PasteboardType,
    // replacing its contents. Answers whether the pasteboard took them.
    static bool writeObjects(const QList<std::shared_ptr<const KLXKeyloom>> &keylooms, Pasteboard &pasteboard);
    // The rows on the pasteboard, one per dictionary item; nothing when it holds none.
    static QList<std::shared_ptr<KLXKeyloom>> readObjects(const Pasteboard &pasteboard);

    // Key-equivalent strings: modifier characters "@" (Command), "~" (Option),
    // "^" (Control), "$" (Shift), then the key string.
    //
    // Writes "@~^$" order, then the key string. None when the key has no key string or
    // when the string would not read back as the same modifiers and a key with the same
    // key string or typing the same character (main-row and keypad twins).
    static QString keyEquivalentFromShortcut(const std::optional<KLXKeyCombo> &shortcut);
    // Reads modifier characters in any order and number, then looks the rest up. None
    // when no key is left or the key string names no key.
    static std::optional<KLXKeyCombo> shortcutFromKeyEquivalent(QStringView keyEquivalent);
    // Exact look-up in the key-code table; safe on any thread.
    static std::optional<quint16> keyCodeFromString(QStringView string);
    // The current key-code table: the special keys with the layout's characters over them.
    static QHash<QString, quint16> keyCodesByString();
    // A fresh layout table for the current keyboard layout.
    static QHash<QString, quint16> stringsForKeyCodes();
    // Rebuilds the key-code table for the newly selected layout. Look-ups follow a layout
    // change by themselves (the table is tied to the keymap it was built from), so
    // nothing has to be registered first and a call before the first look-up is harmless.
    static void noteKeyboardSelectionDidChange();

    // Preferences store (see KLXPreferencesStore): the rows saved under
    // "NSUserKeyEquivalents" in an application's domain, the custom-menu application
    // list of "com.apple.universalaccess", the change notification and the usage counters.
    static inline const QString UserKeyEquivalentsKey = QStringLiteral("NSUserKeyEquivalents");
    static inline const QString CustomMenuDomain = QStringLiteral("com.apple.universalaccess");
    static inline const QString CustomMenuApplicationsKey = QStringLiteral("com.apple.custommenu.apps");
    static inline const QString DidChangeNotificationName = QStringLiteral("com.apple.userkeyequivalentsdidchange");
    static inline const QString UsageOperationsKey = QStringLiteral("usageOperations");
    static inline const QString UsageSessionsKey = QStringLiteral("usageSessions");

    // The store's operations over the program's shared services (main thread only).
    static PropertyList userKeyEquivalentsForApplication(const KLXAplication *application);
    static QList<std::shared_ptr<KLXKeyloom>> keyloomsWithApplication(
        const KLXAplication *application, PropertyList *userKeyEquivalents = nullptr);
    static bool saveKeylooms(
        const QList<std::shared_ptr<const KLXKeyloom>> &keylooms, const KLXAplication *application);
    static bool saveKeylooms(const QList<std::shared_ptr<KLXKeyloom>> &keylooms, const KLXAplication *application);
    static void registerCustomMenuApplicationDomains(const QStringList &domains);
    static void resetUsageSessionForTesting();

private:
    QString m_displayTitle;
    QString m_beautifiedTitle;
    bool m_isPlaceholder = false;
    QString m_bundleIdentifier;
    QString m_title;
    QString m_keyEquivalent;
    QString m_warningMessage;
};
