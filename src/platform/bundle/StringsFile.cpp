/*
 * Turns the bytes of a string table into a hash of keys and texts. The first bytes choose the
 * route: property lists go through PropertyList, everything else is decoded to a QString and
 * walked by Reader, a hand-written parser with one cursor. Reader's methods advance that cursor
 * and leave the reason for a bad token in a shared field, which the main loop turns into an error
 * with a line number. Reading from a path only adds a size-limited file read in front of the same
 * parse.
 */
#include "platform/bundle/StringsFile.h"

#include "platform/files/RegularFile.h"
#include "platform/plist/PropertyList.h"

#include <QStringDecoder>

#include <cerrno>

namespace {

// Good for one pass: the cursor is never set back, so a second call of entries() would start where
// the first one stopped.
class Reader
{
public:
    explicit Reader(const QString &text)
        : m_text(text)
    { }

    // Each round reads one entry, skipping space and comments before every token and sign. An
    // entry reaches the result only after its ";", so a fault drops the entry it lies in and keeps
    // those before it.
    QHash<QString, QString> entries(QString *error)
    {
        QHash<QString, QString> result;
        while (true) {
            if (!skipSpaceAndComments())
                return fail(error, result, QStringLiteral("unterminated comment"));
            if (atEnd())
                return result;
            QString key;
            if (!readToken(key))
                return fail(error, result, m_problem);
            if (!skipSpaceAndComments())
                return fail(error, result, QStringLiteral("unterminated comment"));
            // `"key";` alone stands for `"key" = "key";`.
            QString value = key;
            if (consume(u'=')) {
                // readQuoted appends to its output, so the key copied above has to go first;
                // otherwise "a" = "b"; would give "ab".
                value.clear();
                if (!skipSpaceAndComments())
                    return fail(error, result, QStringLiteral("unterminated comment"));
                if (!readToken(value))
                    return fail(error, result, m_problem);
                if (!skipSpaceAndComments())
                    return fail(error, result, QStringLiteral("unterminated comment"));
            }
            if (!consume(u';'))
                return fail(error, result, QStringLiteral("expected \";\""));
            // A key that occurs twice keeps its last value.
            result.insert(key, value);
        }
    }

private:
    bool atEnd() const { return m_pos >= m_text.size(); }
    // Past the end this gives a null character, which equals none of the signs looked for, so
    // callers can look ahead without a bounds check.
    QChar peek(qsizetype ahead = 0) const { return m_pos + ahead < m_text.size() ? m_text.at(m_pos + ahead) : QChar(); }

    bool consume(char16_t c)
    {
        if (atEnd() || m_text.at(m_pos) != c)
            return false;
        ++m_pos;
        return true;
    }

    bool skipSpaceAndComments()
    {
        while (!atEnd()) {
            const QChar c = peek();
            if (c.isSpace()) {
                ++m_pos;
            } else if (c == u'/' && peek(1) == u'*') {
                const qsizetype end = m_text.indexOf(QLatin1String("*/"), m_pos + 2);
                if (end < 0)
                    return false;
                m_pos = end + 2;
            } else if (c == u'/' && peek(1) == u'/') {
                const qsizetype end = m_text.indexOf(u'\n', m_pos);
                // A line comment on the last line may end with the text instead of a newline.
                m_pos = end < 0 ? m_text.size() : end + 1;
            } else {
                break;
            }
        }
        return true;
    }

    static int hexDigit(QChar c)
    {
        const char16_t u = c.unicode();
        if (u >= u'0' && u <= u'9')
            return u - u'0';
        if (u >= u'a' && u <= u'f')
            return u - u'a' + 10;
        if (u >= u'A' && u <= u'F')
            return u - u'A' + 10;
        return -1;
    }

    // Characters of an unquoted word, as the old-style property-list text allows them.
    static bool isWordCharacter(QChar c)
    {
        // "/" belongs to words, so a comment after an unquoted word needs a space before it:
        // key//x is read as one word.
        return c.isLetterOrNumber() || c == u'_' || c == u'.' || c == u'$' || c == u':' || c == u'/' || c == u'-';
    }

    bool readToken(QString &out)
    {
        if (peek() == u'"')
            return readQuoted(out);
        const qsizetype start = m_pos;
        while (!atEnd() && isWordCharacter(m_text.at(m_pos)))
            ++m_pos;
        // An unquoted word needs at least one character, while the quoted "" is a valid empty
        // string. This check also stops the loop in entries() at a stray sign.
        if (m_pos == start) {
            m_problem = QStringLiteral("expected a string");
            return false;
        }
        out = m_text.mid(start, m_pos - start);
        return true;
    }

    bool readQuoted(QString &out)
    {
        consume(u'"');
        while (!atEnd()) {
            const QChar c = m_text.at(m_pos++);
            if (c == u'"')
                return true;
            if (c != u'\\') {
                out += c;
                continue;
            }
            // A backslash as the very last character leaves the loop and is reported as an
            // unterminated string.
            if (atEnd())
                break;
            const QChar e = m_text.at(m_pos++);
            switch (e.unicode()) {
            case u'n':
                out += u'\n';
                break;
            case u't':
                out += u'\t';
                break;
            case u'r':
                out += u'\r';
                break;
            case u'U':
            case u'u': {
                // Exactly four hex digits are taken, each shifting the earlier ones up by four
                // bits: 0, 0, e, 9 give 0x0E and then 0xE9, the letter é. A fifth digit is
                // ordinary text.
                char16_t unit = 0;
                for (int i = 0; i < 4; ++i) {
                    const int digit = atEnd() ? -1 : hexDigit(m_text.at(m_pos));
                    if (digit < 0) {
                        m_problem = QStringLiteral("bad \\U escape");
                        return false;
                    }
                    unit = char16_t((unit << 4) | digit);
                    ++m_pos;
                }
                out += QChar(unit);
                break;
            }
            default: // \" \\ and anything else stand for themselves
                out += e;
                break;
            }
        }
        m_problem = QStringLiteral("unterminated string");
        return false;
    }

    QHash<QString, QString> fail(QString *error, const QHash<QString, QString> &partial, const QString &what) const
    {
        if (error) {
            const qsizetype line = m_text.left(m_pos).count(u'\n') + 1;
            *error = QStringLiteral("line %1: %2").arg(line).arg(what);
        }
        return partial;
    }

    const QString m_text;
    qsizetype m_pos = 0;
    QString m_problem;
};

} // namespace

QHash<QString, QString> StringsFile::parse(const QByteArray &bytes, QString *error)
{
    // Compiled tables are property lists; only their text values are entries.
    if (bytes.startsWith("bplist") || bytes.trimmed().startsWith("<?xml")) {
        QString reason;
        const PropertyList list = PropertyList::parse(bytes, &reason);
        QHash<QString, QString> entries;
        if (!list.isDictionary()) {
            // An empty reason means the parser had no complaint and the root is merely of another
            // kind.
            if (error)
                *error = reason.isEmpty() ? QStringLiteral("the property list holds no dictionary") : reason;
            return entries;
        }
        for (const auto &[key, value] : list.asDictionary()->asKeyValueRange()) {
            // Values of other kinds are passed over without an error.
            if (const auto text = value.asString())
                entries.insert(key, *text);
        }
        return entries;
    }
    QString text;
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        auto decode = QStringDecoder(bytes.startsWith("\xFF\xFE") ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE);
        // The two bytes of the mark are cut off, so they cannot become part of the first token.
        text = decode(QByteArrayView(bytes).sliced(2));
    } else {
        text = QString::fromUtf8(
            bytes.startsWith("\xEF\xBB\xBF") ? QByteArrayView(bytes).sliced(3) : QByteArrayView(bytes));
    }
    return Reader(text).entries(error);
}

QHash<QString, QString> StringsFile::readFile(const QString &path, QString *error)
{
    // Tables come from other applications' bundles: a FIFO or device placed there must
    // not hang the reader.
    Error failure;
    const std::optional<QByteArray> bytes = readRegularFile(path, MaximumFileSize, &failure);
    if (!bytes) {
        // A file over the limit gets its own message; other failures keep the description that
        // came with them.
        if (error)
            *error = failure.code == EFBIG ? QStringLiteral("larger than %1 bytes").arg(MaximumFileSize)
                                           : failure.localizedDescription();
        return {};
    }
    return parse(*bytes, error);
}
