#include "store/KLXKeyloom.h"

#include "store/KLXKeyCodeTable.h"
#include "store/KLXPreferencesStore.h"

#include "platform/keyboard/KeyboardLayout.h"
#include "platform/ui/Pasteboard.h"

namespace {

const QChar separator = KLXMenuPathSeparatorCharacter;

// Drops only the leading separator and keeps the inner ones, which is how setDisplayTitle later
// recognises a path.
QString displayTitleOf(const QString &title)
{
    if (title.startsWith(separator))
        return title.mid(1);
    return title;
}

// With ESC standing for the separator, ESC File ESC Save becomes "File→Save". A title without the
// leading separator is returned as it is, even if it has separators further in.
QString beautifiedTitleOf(const QString &title)
{
    if (!title.startsWith(separator))
        return title;
    QString beautified = title.mid(1);
    beautified.replace(separator, QChar(0x2192));
    return beautified;
}

std::optional<QString> stringEntry(const PropertyList &dictionary, const QString &key)
{
    return dictionary.value(key).asString();
}

const QString bundleIdentifierKey = QStringLiteral("bundleIdentifier");
const QString titleKey = QStringLiteral("title");
const QString keyEquivalentKey = QStringLiteral("keyEquivalent");

} // namespace

// Both derived titles are computed from the parameter, not from m_title, so the order in which the
// members are initialised does not matter.
KLXKeyloom::KLXKeyloom(const QString &bundleIdentifier, const QString &title, const QString &keyEquivalent)
    : m_displayTitle(displayTitleOf(title))
    , m_beautifiedTitle(beautifiedTitleOf(title))
    , m_bundleIdentifier(bundleIdentifier)
    , m_title(title)
    , m_keyEquivalent(keyEquivalent)
{ }

KLXKeyloom::KLXKeyloom(
    const QString &bundleIdentifier, const QString &title, const std::optional<KLXKeyCombo> &shortcut)
    : KLXKeyloom(bundleIdentifier, title, keyEquivalentFromShortcut(shortcut))
{ }

void KLXKeyloom::setTitle(const QString &title)
{
    m_title = title;
    m_displayTitle = displayTitleOf(title);
    m_beautifiedTitle = beautifiedTitleOf(title);
    // A non-empty title ends the placeholder state; an empty one leaves the flag as it was.
    // Neither this setter nor setKeyEquivalent can turn the flag back on.
    m_isPlaceholder = m_isPlaceholder && title.isEmpty();
}

void KLXKeyloom::setDisplayTitle(const QString &displayTitle)
{
    // An index above 0 means an inner separator without a leading one, as in File ESC Save with
    // index 4, so the prefix is put back. Index 0 already has it, and -1 is a plain title.
    if (displayTitle.indexOf(separator) > 0)
        setTitle(KLXMenuPathSeparator + displayTitle);
    else
        setTitle(displayTitle);
}

void KLXKeyloom::setKeyEquivalent(const QString &keyEquivalent)
{
    m_keyEquivalent = keyEquivalent;
    m_isPlaceholder = m_isPlaceholder && keyEquivalent.isEmpty();
}

std::optional<KLXKeyCombo> KLXKeyloom::shortcut() const
{
    if (m_keyEquivalent.isNull())
        return std::nullopt;
    return shortcutFromKeyEquivalent(m_keyEquivalent);
}

// No shortcut, or one that cannot be written as a key equivalent, stores a null string and leaves
// the placeholder flag alone.
void KLXKeyloom::setShortcut(const std::optional<KLXKeyCombo> &shortcut)
{
    setKeyEquivalent(keyEquivalentFromShortcut(shortcut));
}

// Null fields are left out rather than written as empty strings, so fromPasteboardPropertyList can
// tell the two apart.
PropertyList KLXKeyloom::pasteboardPropertyListForType(const QString &type) const
{
    if (type != PasteboardType)
        return PropertyList();
    PropertyList::Dictionary dictionary;
    if (!m_bundleIdentifier.isNull())
        dictionary.insert(bundleIdentifierKey, PropertyList(m_bundleIdentifier));
    if (!m_title.isNull())
        dictionary.insert(titleKey, PropertyList(m_title));
    if (!m_keyEquivalent.isNull())
        dictionary.insert(keyEquivalentKey, PropertyList(m_keyEquivalent));
    return PropertyList(dictionary);
}

std::shared_ptr<KLXKeyloom> KLXKeyloom::fromPasteboardPropertyList(const PropertyList &propertyList, const QString &)
{
    if (!propertyList.isDictionary())
        return nullptr;
    // A present string entry stays a string even when empty; absent ones are none.
    const auto entry = [&](const QString &key) {
        const std::optional<QString> value = stringEntry(propertyList, key);
        if (!value)
            return QString();
        // An entry that is present but reads as a null string becomes an empty one, because null
        // is kept for absent entries.
        return value->isNull() ? QStringLiteral("") : *value;
    };
    return std::make_shared<KLXKeyloom>(entry(bundleIdentifierKey), entry(titleKey), entry(keyEquivalentKey));
}

bool KLXKeyloom::writeObjects(const QList<std::shared_ptr<const KLXKeyloom>> &keylooms, Pasteboard &pasteboard)
{
    PropertyList::Array items;
    items.reserve(keylooms.size());
    for (const auto &keyloom : keylooms) {
        if (keyloom)
            items.append(keyloom->pasteboardPropertyListForType(PasteboardType));
    }
    // The old contents go even when there is nothing to write; an empty array is then stored.
    pasteboard.clearContents();
    return pasteboard.setPropertyList(PropertyList(items), PasteboardType);
}

QList<std::shared_ptr<KLXKeyloom>> KLXKeyloom::readObjects(const Pasteboard &pasteboard)
{
    QList<std::shared_ptr<KLXKeyloom>> keylooms;
    const QString type = pasteboard.availableTypeFromArray(readableTypesForPasteboard());
    if (type.isEmpty())
        return keylooms;
    const PropertyList contents = pasteboard.propertyListForType(type);
    // Items that are not dictionaries give null and are skipped, so one bad item does not lose the
    // others.
    const auto take = [&](const PropertyList &item) {
        if (auto keyloom = fromPasteboardPropertyList(item, type))
            keylooms.append(std::move(keyloom));
    };
    if (const PropertyList::Array *items = contents.asArray()) {
        for (const PropertyList &item : *items)
            take(item);
    } else {
        // Contents that are not an array are treated as a single item.
        take(contents);
    }
    return keylooms;
}

// Writes the modifiers in the fixed order @ ~ ^ $ and then the key string, so Command and Shift
// with a key typing "a" give "@$a". The result is null when the combo is absent, its key has no
// string, or the text would not read back as the same shortcut.
QString KLXKeyloom::keyEquivalentFromShortcut(const std::optional<KLXKeyCombo> &shortcut)
{
    if (!shortcut)
        return QString();
    const QString key = shortcut->keyString();
    if (key.isEmpty())
        return QString();

    const quint32 flags = shortcut->modifierFlags & KLXKeyCombo::ModifierMask;
    QString result;
    // Room for one character for each of the four modifiers, plus the key.
    result.reserve(4 + key.size());
    if (flags & KLXKeyCombo::CommandFlag)
        result += u'@';
    if (flags & KLXKeyCombo::OptionFlag)
        result += u'~';
    if (flags & KLXKeyCombo::ControlFlag)
        result += u'^';
    if (flags & KLXKeyCombo::ShiftFlag)
        result += u'$';
    result += key;

    // A string that reads back as other modifiers, or as no key at all (a key typing
    // "$", a Home arrow the layout cannot produce), would store a shortcut other than
    // the one recorded.
    const std::optional<KLXKeyCombo> readBack = shortcutFromKeyEquivalent(result);
    // Command with a key typing "$" gives "@$", which parses as Command and Shift with no key
    // left, and so is refused here.
    if (!readBack || readBack->modifierFlags != flags)
        return QString();
    // Another key with the same key string (main-row and keypad digits) is the same key
    // equivalent. So is a twin that types the same character but shows its own form,
    // as the keypad minus ("–") does for "-": only keys that both type the key string
    // count, never a fixed form such as keypad Enter's, which reads back as Return.
    if (readBack->keyCode == shortcut->keyCode || readBack->keyString() == key)
        return result;
    // Example: where key codes 27 and 78 both type "-", the later 78 wins in the layout table.
    // Recording 27 then reads back as 78, whose key string is "–", so the test above fails. Both
    // keys translate to "-", so the string is accepted here.
    const auto keymap = KeyboardLayout::shared().keymap();
    if (keymap->translate(readBack->keyCode).toLower() == key && keymap->translate(shortcut->keyCode).toLower() == key)
        return result;
    return QString();
}

// Takes modifier characters from the front, in any order and with repeats allowed, until the first
// other character; the whole remainder must name one key. "$@a" therefore gives the same combo as
// "@$a".
std::optional<KLXKeyCombo> KLXKeyloom::shortcutFromKeyEquivalent(QStringView keyEquivalent)
{
    quint32 flags = 0;
    qsizetype position = 0;
    for (; position < keyEquivalent.size(); ++position) {
        const QChar c = keyEquivalent[position];
        if (c == u'@')
            flags |= KLXKeyCombo::CommandFlag;
        else if (c == u'~')
            flags |= KLXKeyCombo::OptionFlag;
        else if (c == u'^')
            flags |= KLXKeyCombo::ControlFlag;
        else if (c == u'$')
            flags |= KLXKeyCombo::ShiftFlag;
        else
            break;
    }
    const QStringView key = keyEquivalent.mid(position);
    // Also reached by a string made up only of modifier characters, such as "$", since the loop
    // consumes them all.
    if (key.isEmpty())
        return std::nullopt;
    const std::optional<quint16> keyCode = keyCodeFromString(key);
    if (!keyCode)
        return std::nullopt;
    return KLXKeyCombo { *keyCode, flags };
}

// Layout characters are stored in lower case and the look-up is exact, so "a" is found where the
// layout types it, but "A" is not.
std::optional<quint16> KLXKeyloom::keyCodeFromString(QStringView string)
{
    return KLXKeyCodeTable::current()->keyCode(string);
}

QHash<QString, quint16> KLXKeyloom::keyCodesByString()
{
    return KLXKeyCodeTable::current()->map();
}

// Maps strings to key codes, as keyCodesByString does, but holds only the layout's characters
// without the fixed special keys, and is built anew on each call.
QHash<QString, quint16> KLXKeyloom::stringsForKeyCodes()
{
    return KLXKeyCodeTable::layoutTable(*KeyboardLayout::shared().keymap());
}

// Builds the new table at once. Without this call the next look-up would still notice the changed
// keymap and build it then.
void KLXKeyloom::noteKeyboardSelectionDidChange()
{
    KLXKeyCodeTable::rebuild();
}

PropertyList KLXKeyloom::userKeyEquivalentsForApplication(const KLXAplication *application)
{
    return KLXPreferencesStore::sharedStore().userKeyEquivalentsForApplication(application);
}

QList<std::shared_ptr<KLXKeyloom>> KLXKeyloom::keyloomsWithApplication(
    const KLXAplication *application, PropertyList *userKeyEquivalents)
{
    return KLXPreferencesStore::sharedStore().keyloomsWithApplication(application, userKeyEquivalents);
}

bool KLXKeyloom::saveKeylooms(
    const QList<std::shared_ptr<const KLXKeyloom>> &keylooms, const KLXAplication *application)
{
    return KLXPreferencesStore::sharedStore().saveKeylooms(keylooms, application);
}

bool KLXKeyloom::saveKeylooms(const QList<std::shared_ptr<KLXKeyloom>> &keylooms, const KLXAplication *application)
{
    return KLXPreferencesStore::sharedStore().saveKeyloomList(keylooms, application);
}

void KLXKeyloom::registerCustomMenuApplicationDomains(const QStringList &domains)
{
    KLXPreferencesStore::sharedStore().registerCustomMenuApplicationDomains(domains);
}

void KLXKeyloom::resetUsageSessionForTesting()
{
    KLXPreferencesStore::resetUsageSessionForTesting();
}
