/*
 * Compiles a named layout with xkbcommon and writes down what each key types, so that later
 * lookups need no xkbcommon at all. compile() sets each of the 16 modifier combinations in turn on
 * one keyboard state, asks it for the text of each mapped key and stores the answers in a flat
 * table. translate() only turns its flags into the same combination number and reads the table.
 * The xkbcommon objects are gone when compile() returns.
 */
#include "platform/keyboard/KeyboardKeymap.h"

#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <QByteArray>

#include <utility>

namespace {

// xkbcommon gives dead keys no character of their own; the spacing accent is what the
// dead key followed by a space types.
char32_t spacingCharacterOfDeadKey(xkb_keysym_t keysym)
{
    switch (keysym) {
    case XKB_KEY_dead_grave:
        return U'`';
    case XKB_KEY_dead_acute:
        return U'\u00B4';
    case XKB_KEY_dead_circumflex:
        return U'^';
    case XKB_KEY_dead_tilde:
        return U'~';
    case XKB_KEY_dead_macron:
        return U'\u00AF';
    case XKB_KEY_dead_breve:
        return U'\u02D8';
    case XKB_KEY_dead_abovedot:
        return U'\u02D9';
    case XKB_KEY_dead_diaeresis:
        return U'\u00A8';
    case XKB_KEY_dead_abovering:
        return U'\u02DA';
    case XKB_KEY_dead_doubleacute:
        return U'\u02DD';
    case XKB_KEY_dead_caron:
        return U'\u02C7';
    case XKB_KEY_dead_cedilla:
        return U'\u00B8';
    case XKB_KEY_dead_ogonek:
        return U'\u02DB';
    case XKB_KEY_dead_iota:
        return U'\u037A';
    case XKB_KEY_dead_voiced_sound:
        return U'\u309B';
    case XKB_KEY_dead_semivoiced_sound:
        return U'\u309C';
    default:
        return 0;
    }
}

// Replaces xkbcommon's default logging to standard error; a failed compilation shows only as a
// keymap without layout data.
void discardLogMessage(xkb_context *, xkb_log_level, const char *, va_list) { }

struct ContextDeleter
{
    void operator()(xkb_context *context) const { xkb_context_unref(context); }
};
struct KeymapDeleter
{
    void operator()(xkb_keymap *keymap) const { xkb_keymap_unref(keymap); }
};
struct StateDeleter
{
    void operator()(xkb_state *state) const { xkb_state_unref(state); }
};

// Turns a modifier's index into its mask: index 4 gives 16. A modifier the keymap lacks gives 0,
// so combinations that include it type the same as those without it.
xkb_mod_mask_t modifierBit(xkb_keymap *keymap, const char *name)
{
    const xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap, name);
    return index == XKB_MOD_INVALID ? 0 : xkb_mod_mask_t(1) << index;
}

} // namespace

// Commas, parentheses, dots and slashes are refused, so a list such as "us,fr" or a path is no
// valid name. Empty is refused too, which is why compile() tests for an empty variant separately.
bool KeyboardKeymap::isValidName(const QString &name)
{
    if (name.isEmpty() || name.size() > 64)
        return false;
    for (const QChar c : name) {
        const bool allowed = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
            || c == u'_' || c == u'-';
        if (!allowed)
            return false;
    }
    return true;
}

std::shared_ptr<const KeyboardKeymap> KeyboardKeymap::withoutLayoutData()
{
    return std::shared_ptr<const KeyboardKeymap>(new KeyboardKeymap());
}

// Each failure returns the keymap as it stands: the requested names are kept, the table is empty
// and hasLayoutData() is false. The object is writable only in here; callers get it as const.
std::shared_ptr<const KeyboardKeymap> KeyboardKeymap::compile(const QString &layout, const QString &variant)
{
    std::shared_ptr<KeyboardKeymap> result(new KeyboardKeymap());
    result->m_layout = layout;
    result->m_variant = variant;
    if (!isValidName(layout) || (!variant.isEmpty() && !isValidName(variant)))
        return result;

    // The host's XKB_DEFAULT_* settings must not leak into a layout chosen by name.
    std::unique_ptr<xkb_context, ContextDeleter> context(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    if (!context)
        return result;
    xkb_context_set_log_fn(context.get(), discardLogMessage);

    // The names structure holds bare pointers, so these arrays must live until the keymap is
    // compiled. Latin-1 loses nothing, as isValidName() lets only ASCII through.
    const QByteArray layoutName = layout.toLatin1();
    const QByteArray variantName = variant.toLatin1();
    xkb_rule_names names {};
    names.rules = "evdev";
    names.model = "pc105";
    names.layout = layoutName.constData();
    names.variant = variant.isEmpty() ? "" : variantName.constData();
    // An empty string asks for no options; a null pointer would let xkbcommon fill in its
    // defaults.
    names.options = "";
    std::unique_ptr<xkb_keymap, KeymapDeleter> keymap(
        xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap)
        return result;
    std::unique_ptr<xkb_state, StateDeleter> state(xkb_state_new(keymap.get()));
    if (!state)
        return result;

    // Conventional real modifiers of the evdev rules: Num Lock on Mod2, the third level
    // (Option's role) on Mod5, the Super keys (Command's role) on Mod4.
    const xkb_mod_mask_t numLock = modifierBit(keymap.get(), XKB_MOD_NAME_NUM);
    const xkb_mod_mask_t shift = modifierBit(keymap.get(), XKB_MOD_NAME_SHIFT);
    const xkb_mod_mask_t control = modifierBit(keymap.get(), XKB_MOD_NAME_CTRL);
    const xkb_mod_mask_t option = modifierBit(keymap.get(), "Mod5");
    const xkb_mod_mask_t command = modifierBit(keymap.get(), XKB_MOD_NAME_LOGO);

    // Bits 1, 2, 4 and 8 stand for Shift, Control, Option and Command; translate() must number
    // them the same way. Combination 5 is Shift with Option.
    for (int combination = 0; combination < ModifierCombinations; ++combination) {
        xkb_mod_mask_t depressed = 0;
        if (combination & 1)
            depressed |= shift;
        if (combination & 2)
            depressed |= control;
        if (combination & 4)
            depressed |= option;
        if (combination & 8)
            depressed |= command;
        // Each call replaces the whole modifier state, so nothing is left over from the previous
        // combination. Num Lock is passed as locked, not as held down.
        xkb_state_update_mask(state.get(), depressed, 0, numLock, 0, 0, 0);

        for (quint16 macKeyCode = 0; macKeyCode < MacKeyCodes::KeyCodeCount; ++macKeyCode) {
            const int evdevCode = MacKeyCodes::evdevCodeForMacKeyCode(macKeyCode);
            // No evdev key corresponds to this Mac code, so its entries stay empty.
            if (evdevCode == 0)
                continue;
            const xkb_keycode_t keycode = xkb_keycode_t(evdevCode) + 8; // evdev to XKB keycodes
            char buffer[64];
            const int length = xkb_state_key_get_utf8(state.get(), keycode, buffer, sizeof buffer);
            QString characters;
            // The length is what the full text needs, even when the buffer is too small, so a
            // value of 64 or more means truncated text and is not used. With Control held,
            // xkbcommon gives control characters: "a" becomes U+0001.
            if (length > 0 && length < int(sizeof buffer)) {
                characters = QString::fromUtf8(buffer, length);
            } else {
                // Dead keys arrive here with a length of 0. Other keys without text, such as the
                // arrows, find no accent and keep an empty string.
                const char32_t spacing = spacingCharacterOfDeadKey(xkb_state_key_get_one_sym(state.get(), keycode));
                if (spacing != 0)
                    characters = QString::fromUcs4(&spacing, 1);
            }
            result->m_characters[macKeyCode * ModifierCombinations + combination] = std::move(characters);
        }
    }
    // Set last, once the table is complete, so each earlier return leaves it false.
    result->m_hasLayoutData = true;
    return result;
}

// The table holds 16 entries in a row for each key: key 5 with Shift and Option is combination 5,
// at index 5 * 16 + 5 = 85. Without layout data the entries are all empty, so no separate test is
// needed.
QString KeyboardKeymap::translate(quint16 macKeyCode, quint32 modifierFlags) const
{
    if (macKeyCode >= MacKeyCodes::KeyCodeCount)
        return QString();
    int combination = 0;
    if (modifierFlags & MacKeyCodes::ShiftFlag)
        combination |= 1;
    if (modifierFlags & MacKeyCodes::ControlFlag)
        combination |= 2;
    if (modifierFlags & MacKeyCodes::OptionFlag)
        combination |= 4;
    if (modifierFlags & MacKeyCodes::CommandFlag)
        combination |= 8;
    return m_characters[macKeyCode * ModifierCombinations + combination];
}
