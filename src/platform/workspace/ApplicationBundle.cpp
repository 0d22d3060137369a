/*
 * Reads an application bundle's folder. The constructor loads Info.plist once into m_info, and the
 * other methods answer from that copy, checking the disk only for the files it names. For a
 * display name, the localized strings are found through preferredLocalizations, decoded by
 * parseStrings and read either as a property list or by StringsParser. Absent or wrongly typed
 * values become empty strings or defaults, not errors. bundlePathForExecutable stands apart: it
 * works on the path text alone.
 */
#include "platform/workspace/ApplicationBundle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStringDecoder>

namespace {
// In bytes, 1048576. A file of exactly this size is still read; a larger one is passed over.
constexpr qint64 MaximumStringsSize = 1024 * 1024;

// Accepts a flag written as a boolean, a number or a string: true, 1, "yes" and "1" are all set,
// while 0, "NO" and a missing value are not.
bool flagValue(const PropertyList &value)
{
    if (auto boolean = value.asBoolean())
        return *boolean;
    if (auto number = value.asNumber())
        return *number != 0;
    if (auto string = value.asString())
        return string->compare(QStringLiteral("YES"), Qt::CaseInsensitive) == 0
            || string->compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0 || *string == QStringLiteral("1");
    return false;
}

// A plain file name: no folder parts, nothing that climbs out of the bundle.
bool isPlainFileName(const QString &name)
{
    // A null character is refused as well, since system calls would end the path there.
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QStringLiteral(".")
        && name != QStringLiteral("..") && !name.contains(QChar(0));
}

// Reads entries of the form key = value; with comments and white space between them. The position
// only moves forward, so parsing ends on any input.
class StringsParser
{
public:
    explicit StringsParser(const QString &text)
        : m_text(text)
    { }

    PropertyList parse()
    {
        PropertyList result = PropertyList::dictionary();
        for (;;) {
            skipSpace();
            if (atEnd())
                return result;
            QString key;
            if (!token(&key))
                return result; // keep what was read before the fault
            skipSpace();
            // An entry without an equals sign, such as Name; stands for itself as its value.
            QString value = key;
            if (peek() == QLatin1Char('=')) {
                ++m_at;
                skipSpace();
                if (!token(&value))
                    return result;
                skipSpace();
            }
            // An entry counts only once its semicolon is seen: from a = b; c = d the result holds
            // a alone.
            if (peek() != QLatin1Char(';'))
                return result;
            ++m_at;
            result.insert(key, PropertyList(value));
        }
    }

private:
    bool atEnd() const { return m_at >= m_text.size(); }
    // At the end this gives a null character, which matches none of the characters tested for, so
    // callers need no end check of their own.
    QChar peek() const { return atEnd() ? QChar() : m_text.at(m_at); }

    // Loops because spaces and comments may alternate. A comment that is never closed swallows the
    // rest of the text.
    void skipSpace()
    {
        while (!atEnd()) {
            const QChar c = m_text.at(m_at);
            if (c.isSpace()) {
                ++m_at;
            } else if (c == QLatin1Char('/') && m_at + 1 < m_text.size() && m_text.at(m_at + 1) == QLatin1Char('*')) {
                const qsizetype end = m_text.indexOf(QStringLiteral("*/"), m_at + 2);
                m_at = end < 0 ? m_text.size() : end + 2;
            } else if (c == QLatin1Char('/') && m_at + 1 < m_text.size() && m_text.at(m_at + 1) == QLatin1Char('/')) {
                const qsizetype end = m_text.indexOf(QLatin1Char('\n'), m_at);
                m_at = end < 0 ? m_text.size() : end + 1;
            } else {
                return;
            }
        }
    }

    // Reads a quoted string or a bare word. Slashes belong to bare words, so a // comment directly
    // after one needs a space before it. False means that no word starts here or that a quote is
    // not closed.
    bool token(QString *out)
    {
        if (peek() == QLatin1Char('"'))
            return quoted(out);
        const qsizetype start = m_at;
        while (!atEnd()) {
            const QChar c = m_text.at(m_at);
            if (!(c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('.') || c == QLatin1Char('$')
                    || c == QLatin1Char(':') || c == QLatin1Char('/') || c == QLatin1Char('-')))
                break;
            ++m_at;
        }
        *out = m_text.mid(start, m_at - start);
        return m_at > start;
    }

    bool quoted(QString *out)
    {
        // Steps over the opening quote, which token has already seen.
        ++m_at;
        QString value;
        while (!atEnd()) {
            const QChar c = m_text.at(m_at++);
            if (c == QLatin1Char('"')) {
                *out = value;
                return true;
            }
            // A backslash as the very last character has nothing to escape and is taken as it is;
            // the string is unclosed anyway.
            if (c != QLatin1Char('\\') || atEnd()) {
                value.append(c);
                continue;
            }
            const QChar e = m_text.at(m_at++);
            if (e == QLatin1Char('n'))
                value.append(QLatin1Char('\n'));
            else if (e == QLatin1Char('t'))
                value.append(QLatin1Char('\t'));
            else if (e == QLatin1Char('r'))
                value.append(QLatin1Char('\r'));
            else if ((e == QLatin1Char('U') || e == QLatin1Char('u')) && m_at + 4 <= m_text.size()) {
                // Four hex digits give one UTF-16 unit: \U0041 becomes A. A character beyond 16
                // bits takes two such escapes in a row. If the digits don't parse, the letter
                // stays and only the backslash is lost.
                bool ok = false;
                const ushort code = m_text.mid(m_at, 4).toUShort(&ok, 16);
                if (ok) {
                    value.append(QChar(code));
                    m_at += 4;
                } else {
                    value.append(e);
                }
            } else {
                // Covers escaped quotes and backslashes; an unknown escape simply loses its
                // backslash.
                value.append(e);
            }
        }
        return false;
    }

    // Held by reference, so the text must outlive the parser.
    const QString &m_text;
    qsizetype m_at = 0;
};
} // namespace

ApplicationBundle::ApplicationBundle(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isDir())
        return;
    // cleanPath also removes a trailing slash, without which displayName could not take the
    // folder's name from the path. The path is set before the plist is read, so a folder without a
    // usable Info.plist still keeps it.
    m_path = QDir::cleanPath(info.absoluteFilePath());
    const QString plist = m_path + QStringLiteral("/Contents/Info.plist");
    if (QFileInfo(plist).isFile()) {
        PropertyList read = PropertyList::readFile(plist);
        if (read.isDictionary())
            m_info = read;
    }
}

QString ApplicationBundle::bundleIdentifier() const
{
    return m_info.value(QStringLiteral("CFBundleIdentifier")).asString().value_or(QString());
}

// Lists localization folder names from most to least wanted. A system language de-CH yields de-CH,
// de_CH and de; the development region and the fixed names follow. A repeated name keeps its
// first, stronger place.
QStringList ApplicationBundle::preferredLocalizations(const QString &developmentRegion)
{
    QStringList names;
    const auto add = [&names](const QString &name) {
        if (!name.isEmpty() && !names.contains(name))
            names.append(name);
    };
    for (QString language : QLocale::system().uiLanguages()) {
        add(language);
        language.replace(QLatin1Char('-'), QLatin1Char('_'));
        add(language);
        add(language.section(QLatin1Char('_'), 0, 0));
    }
    add(developmentRegion);
    add(QStringLiteral("Base"));
    add(QStringLiteral("en"));
    add(QStringLiteral("English"));
    return names;
}

// Accepts a binary or XML property list as well as the plain strings format. The result is a
// dictionary even when the input can't be read, so callers may look up keys without a check.
PropertyList ApplicationBundle::parseStrings(const QByteArray &bytes)
{
    if (bytes.startsWith("bplist") || bytes.trimmed().startsWith("<?xml")) {
        const PropertyList list = PropertyList::parse(bytes);
        return list.isDictionary() ? list : PropertyList::dictionary();
    }
    QString text;
    // The byte order mark selects the UTF-16 variant and is cut off before decoding. Text without
    // such a mark is taken as UTF-8.
    if (bytes.startsWith("\xff\xfe") || bytes.startsWith("\xfe\xff")) {
        auto decoder = QStringDecoder(bytes.startsWith("\xff\xfe") ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE);
        text = decoder(bytes.mid(2));
    } else {
        text = QString::fromUtf8(bytes.startsWith("\xef\xbb\xbf") ? bytes.mid(3) : bytes);
    }
    return StringsParser(text).parse();
}

PropertyList ApplicationBundle::localizedInfoDictionary() const
{
    if (!isValid())
        return PropertyList::dictionary();
    const QString region = m_info.value(QStringLiteral("CFBundleDevelopmentRegion")).asString().value_or(QString());
    const QString resources = m_path + QStringLiteral("/Contents/Resources/");
    for (const QString &name : preferredLocalizations(region)) {
        QFile file(resources + name + QStringLiteral(".lproj/InfoPlist.strings"));
        // A missing file reports size 0 and passes the first test, then fails to open, so the next
        // name is tried.
        if (file.size() > MaximumStringsSize || !file.open(QIODevice::ReadOnly))
            continue;
        // The first file that opens settles the result, even if it holds few entries;
        // localizations are not merged.
        return parseStrings(file.readAll());
    }
    return PropertyList::dictionary();
}

QString ApplicationBundle::executablePath() const
{
    const QString name = m_info.value(QStringLiteral("CFBundleExecutable")).asString().value_or(QString());
    if (!isPlainFileName(name))
        return {};
    const QFileInfo info(m_path + QStringLiteral("/Contents/MacOS/") + name);
    // The named file must exist and be executable, otherwise the answer is empty.
    return info.isFile() && info.isExecutable() ? info.absoluteFilePath() : QString();
}

QString ApplicationBundle::iconFilePath() const
{
    QString name = m_info.value(QStringLiteral("CFBundleIconFile")).asString().value_or(QString());
    if (!isPlainFileName(name))
        return {};
    const QString resources = m_path + QStringLiteral("/Contents/Resources/");
    if (QFileInfo(resources + name).isFile())
        return resources + name;
    // The exact name has been tried first. AppIcon may then be found as AppIcon.icns, but a
    // missing Icon.png gets no second try.
    if (QFileInfo(name).suffix().isEmpty() && QFileInfo(resources + name + QStringLiteral(".icns")).isFile())
        return resources + name + QStringLiteral(".icns");
    return {};
}

ApplicationActivationPolicy ApplicationBundle::activationPolicy() const
{
    // Tested first, so a bundle that sets both flags is Prohibited.
    if (flagValue(m_info.value(QStringLiteral("LSBackgroundOnly"))))
        return ApplicationActivationPolicy::Prohibited;
    if (flagValue(m_info.value(QStringLiteral("LSUIElement"))))
        return ApplicationActivationPolicy::Accessory;
    return ApplicationActivationPolicy::Regular;
}

QString ApplicationBundle::displayName() const
{
    if (!isValid())
        return {};
    // Both keys are tried in the localized dictionary before m_info, so a localized CFBundleName
    // wins over an unlocalized CFBundleDisplayName.
    const PropertyList dictionaries[] = { localizedInfoDictionary(), m_info };
    for (const PropertyList &dictionary : dictionaries) {
        for (const QString &key : { QStringLiteral("CFBundleDisplayName"), QStringLiteral("CFBundleName") }) {
            const QString name = dictionary.value(key).asString().value_or(QString());
            if (!name.isEmpty())
                return name;
        }
    }
    // With no name in either dictionary, the folder's own name serves: Foo.app has the suffix app,
    // so 3 + 1 characters are cut and Foo remains.
    const QFileInfo info(m_path);
    const QString suffix = info.suffix();
    QString name = info.fileName();
    if (!suffix.isEmpty())
        name.chop(suffix.size() + 1);
    return name;
}

QString ApplicationBundle::bundlePathForExecutable(const QString &executablePath)
{
    static const QString macOS = QStringLiteral("/Contents/MacOS/");
    // Linux adds this to the path of a running executable whose file has been removed or replaced.
    static const QString deleted = QStringLiteral(" (deleted)");
    QString path = executablePath;
    if (path.endsWith(deleted))
        path.chop(deleted.size());
    // Searches from the innermost match outward. In /A.app/Contents/MacOS/tool/Contents/MacOS/x
    // the first candidate ends in tool and is rejected, and the next gives /A.app. Stopping at 0
    // matters because a start of -1 would make lastIndexOf begin again from the end.
    for (qsizetype at = path.lastIndexOf(macOS); at > 0; at = path.lastIndexOf(macOS, at - 1)) {
        const QString bundle = path.left(at);
        if (bundle.endsWith(QStringLiteral(".app")))
            return bundle;
    }
    return {};
}
