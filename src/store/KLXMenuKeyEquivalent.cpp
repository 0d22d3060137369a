#include "store/KLXMenuKeyEquivalent.h"

#include "platform/log/SystemLog.h"

#include <QHash>
#include <QMutex>
#include <QSet>

namespace {

const QHash<qint64, QString> &glyphTable()
{
    static const QHash<qint64, QString> table = [] {
        QHash<qint64, QString> map {
            { 2, QStringLiteral("\u21E5") }, // tab right
            { 3, QStringLiteral("\u21E4") }, // tab left
            { 9, QStringLiteral("\u0014") }, // space
            { 11, QStringLiteral("\u2305") }, // return
            { 16, QStringLiteral("\u2193") }, // down arrow, dashed
            { 23, QStringLiteral("\u232B") }, // delete left
            { 24, QStringLiteral("\u2190") }, // left arrow, dashed
            { 25, QStringLiteral("\u2191") }, // up arrow, dashed
            { 26, QStringLiteral("\u2192") }, // right arrow, dashed
            { 27, QStringLiteral("\u238B") }, // escape
            { 98, QStringLiteral("\u21DE") }, // page up
            { 100, QStringLiteral("\u2190") }, // left arrow
            { 101, QStringLiteral("\u2192") }, // right arrow
            { 102, QStringLiteral("\u2196") }, // north-west arrow (home)
            { 103, QStringLiteral("?") }, // help
            { 104, QStringLiteral("\u2191") }, // up arrow
            { 105, QStringLiteral("\u2198") }, // south-east arrow (end)
            { 106, QStringLiteral("\u2193") }, // down arrow
            { 107, QStringLiteral("\u21DF") }, // page down
        };
        for (int i = 0; i < 12; ++i) // F1 to F12
            map.insert(111 + i, QString(QChar(char16_t(0xF704 + i))));
        for (int i = 0; i < 3; ++i) // F13 to F15
            map.insert(135 + i, QString(QChar(char16_t(0xF710 + i))));
        for (int i = 0; i < 4; ++i) // F16 to F19
            map.insert(143 + i, QString(QChar(char16_t(0xF713 + i))));
        return map;
    }();
    return table;
}

// Menus are read again and again; one line per unknown glyph and process is enough.
void logUnknownGlyph(qint64 glyph)
{
    static QMutex mutex;
    static QSet<qint64> logged;
    {
        QMutexLocker lock(&mutex);
        if (logged.contains(glyph))
            return;
        logged.insert(glyph);
    }
    SystemLog::write(QStringLiteral("Glyph not found: %1").arg(glyph));
}

} // namespace

QString KLXMenuKeyEquivalent::keyStringForGlyph(qint64 glyph)
{
    return glyphTable().value(glyph);
}

QString KLXMenuKeyEquivalent::keyEquivalent(
    const std::optional<QString> &commandCharacter, std::optional<qint64> modifiers, std::optional<qint64> glyph)
{
    // An empty character would leave the modifiers without a key, which reads back as
    // nothing; items without a key equivalent report glyph 0.
    if (commandCharacter && commandCharacter->isEmpty())
        return QString();
    const bool hasGlyph = glyph && *glyph != 0;
    if (!commandCharacter && !hasGlyph)
        return QString();

    QString key;
    if (commandCharacter) {
        key = commandCharacter->toLower();
    } else {
        key = keyStringForGlyph(*glyph);
        if (key.isEmpty()) {
            logUnknownGlyph(*glyph);
            return QString();
        }
    }

    const qint64 bits = modifiers.value_or(0);
    QString result;
    result.reserve(4 + key.size());
    if (!(bits & NoCommandBit))
        result += u'@';
    if (bits & OptionBit)
        result += u'~';
    if (bits & ControlBit)
        result += u'^';
    if (bits & ShiftBit)
        result += u'$';
    result += key;
    return result;
}
