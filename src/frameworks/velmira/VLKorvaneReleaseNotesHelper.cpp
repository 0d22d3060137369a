#include "VLKorvaneReleaseNotesHelper.h"

#include "VLAppcast.h"

#include <QHash>

#include <optional>

namespace {

bool isAsciiLetter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

bool isHtmlSpace(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r')
        || c == QLatin1Char('\f');
}

// Whether the text holds at least one tag ("<p>", "</ b >"): one pass, whatever the input.
bool holdsMarkup(const QString &text)
{
    const qsizetype lastClose = text.lastIndexOf(QLatin1Char('>'));
    for (qsizetype i = text.indexOf(QLatin1Char('<')); i >= 0 && i < lastClose;
         i = text.indexOf(QLatin1Char('<'), i + 1)) {
        qsizetype j = i + 1;
        while (j < text.size() && isHtmlSpace(text.at(j)))
            ++j;
        if (j < text.size() && text.at(j) == QLatin1Char('/'))
            ++j;
        while (j < text.size() && isHtmlSpace(text.at(j)))
            ++j;
        if (j < lastClose && isAsciiLetter(text.at(j)))
            return true;
    }
    return false;
}

// The character an entity stands for ("amp", "#38", "#x26"), or nothing when it is none
// we know, in which case the text stays as written.
std::optional<QString> entity(QStringView name)
{
    static const QHash<QString, QString> named {
        { QStringLiteral("amp"), QStringLiteral("&") },
        { QStringLiteral("lt"), QStringLiteral("<") },
        { QStringLiteral("gt"), QStringLiteral(">") },
        { QStringLiteral("quot"), QStringLiteral("\"") },
        { QStringLiteral("apos"), QStringLiteral("'") },
        { QStringLiteral("nbsp"), QStringLiteral(" ") },
        { QStringLiteral("copy"), QStringLiteral("\u00A9") },
        { QStringLiteral("reg"), QStringLiteral("\u00AE") },
        { QStringLiteral("trade"), QStringLiteral("\u2122") },
        { QStringLiteral("hellip"), QStringLiteral("\u2026") },
        { QStringLiteral("mdash"), QStringLiteral("\u2014") },
        { QStringLiteral("ndash"), QStringLiteral("\u2013") },
        { QStringLiteral("lsquo"), QStringLiteral("\u2018") },
        { QStringLiteral("rsquo"), QStringLiteral("\u2019") },
        { QStringLiteral("ldquo"), QStringLiteral("\u201C") },
        { QStringLiteral("rdquo"), QStringLiteral("\u201D") },
        { QStringLiteral("bull"), QStringLiteral("\u2022") },
    };
    if (name.startsWith(QLatin1Char('#'))) {
        const bool hex = name.size() > 1 && (name.at(1) == QLatin1Char('x') || name.at(1) == QLatin1Char('X'));
        bool ok = false;
        const uint code = name.mid(hex ? 2 : 1).toUInt(&ok, hex ? 16 : 10);
        if (!ok || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return std::nullopt;
        const char32_t character = char32_t(code);
        return code == 0xA0 ? QStringLiteral(" ") : QString::fromUcs4(&character, 1);
    }
    const auto it = named.constFind(name.toString());
    if (it == named.constEnd())
        return std::nullopt;
    return *it;
}

// Elements that begin and end a line of the text; <br> ends one.
bool isBlock(QStringView tag)
{
    static const QStringList blocks {
        QStringLiteral("p"),
        QStringLiteral("div"),
        QStringLiteral("li"),
        QStringLiteral("ul"),
        QStringLiteral("ol"),
        QStringLiteral("dl"),
        QStringLiteral("dt"),
        QStringLiteral("dd"),
        QStringLiteral("table"),
        QStringLiteral("tr"),
        QStringLiteral("td"),
        QStringLiteral("th"),
        QStringLiteral("h1"),
        QStringLiteral("h2"),
        QStringLiteral("h3"),
        QStringLiteral("h4"),
        QStringLiteral("h5"),
        QStringLiteral("h6"),
        QStringLiteral("blockquote"),
        QStringLiteral("pre"),
        QStringLiteral("hr"),
        QStringLiteral("address"),
        QStringLiteral("center"),
        QStringLiteral("section"),
        QStringLiteral("article"),
        QStringLiteral("header"),
        QStringLiteral("footer"),
        QStringLiteral("body"),
    };
    return blocks.contains(tag);
}

// Elements whose content is never text to read.
bool isHidden(QStringView tag)
{
    return tag == QLatin1String("script") || tag == QLatin1String("style") || tag == QLatin1String("head")
        || tag == QLatin1String("title") || tag == QLatin1String("template");
}

// Reduces HTML to its text in one pass over the input, with no state that grows with the
// nesting: white space collapses as a browser collapses it (kept inside <pre>), blocks and
// <br> break lines, entities are decoded, scripts, styles and comments dropped.
class HtmlText
{
public:
    explicit HtmlText(const QString &html)
        : m_html(html)
    { }

    QString text()
    {
        m_out.reserve(m_html.size());
        qsizetype i = 0;
        while (i < m_html.size()) {
            const QChar c = m_html.at(i);
            if (c == QLatin1Char('<'))
                i = tag(i);
            else if (c == QLatin1Char('&'))
                i = reference(i);
            else {
                character(c);
                ++i;
            }
        }
        return m_out;
    }

private:
    // A literal space (from &nbsp;) never collapses.
    void character(QChar c, bool literal = false)
    {
        if (!literal && m_pre == 0 && isHtmlSpace(c)) {
            m_pendingSpace = true;
            return;
        }
        if (m_pendingSpace && !m_out.isEmpty() && !m_out.endsWith(QLatin1Char('\n')))
            m_out.append(QLatin1Char(' '));
        m_pendingSpace = false;
        m_out.append(c == QLatin1Char('\r') ? QLatin1Char('\n') : c);
    }

    void lineBreak(bool always)
    {
        m_pendingSpace = false;
        if (always || (!m_out.isEmpty() && !m_out.endsWith(QLatin1Char('\n'))))
            m_out.append(QLatin1Char('\n'));
    }

    // At "&": the decoded character and the position after the reference, or "&" as text.
    qsizetype reference(qsizetype i)
    {
        constexpr qsizetype longestName = 10;
        // Only the next few characters are looked at, so that "&&&…" stays linear.
        const qsizetype end = QStringView(m_html).mid(i + 1, longestName + 1).indexOf(QLatin1Char(';'));
        if (end > 0) {
            if (const auto decoded = entity(QStringView(m_html).mid(i + 1, end))) {
                for (const QChar c : *decoded)
                    character(c, true);
                return i + 1 + end + 1;
            }
        }
        character(QLatin1Char('&'));
        return i + 1;
    }

    // The end of a construct that closes with terminator, or the end of the text.
    qsizetype after(qsizetype from, const QString &terminator) const
    {
        const qsizetype end = m_html.indexOf(terminator, from, Qt::CaseInsensitive);
        return end < 0 ? m_html.size() : end + terminator.size();
    }

    // At "<": handles the tag and answers the position after it.
    qsizetype tag(qsizetype i)
    {
        const QStringView rest = QStringView(m_html).mid(i);
        if (rest.startsWith(QLatin1String("<!--")))
            return after(i + 4, QStringLiteral("-->"));
        if (rest.startsWith(QLatin1String("<!")) || rest.startsWith(QLatin1String("<?")))
            return after(i + 2, QStringLiteral(">"));
        qsizetype j = i + 1;
        const bool closing = j < m_html.size() && m_html.at(j) == QLatin1Char('/');
        if (closing)
            ++j;
        if (j >= m_html.size() || !isAsciiLetter(m_html.at(j))) {
            character(QLatin1Char('<'));
            return i + 1;
        }
        const qsizetype nameStart = j;
        while (j < m_html.size() && (m_html.at(j).isLetterOrNumber()))
            ++j;
        const QString name = m_html.mid(nameStart, j - nameStart).toLower();
        // The tag ends at the first ">" outside a quoted attribute value.
        QChar quote;
        while (j < m_html.size()) {
            const QChar c = m_html.at(j);
            if (!quote.isNull()) {
                if (c == quote)
                    quote = QChar();
            } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
                quote = c;
            } else if (c == QLatin1Char('>')) {
                break;
            }
            ++j;
        }
        const qsizetype end = std::min(j + 1, m_html.size());
        if (name == QLatin1String("br")) {
            if (!closing)
                lineBreak(true);
            return end;
        }
        if (!closing && isHidden(name)) {
            const qsizetype close = m_html.indexOf(QStringLiteral("</") + name, end, Qt::CaseInsensitive);
            return close < 0 ? m_html.size() : after(close, QStringLiteral(">"));
        }
        if (name == QLatin1String("pre"))
            m_pre = closing ? std::max(0, m_pre - 1) : m_pre + 1;
        if (isBlock(name))
            lineBreak(false);
        return end;
    }

    const QString &m_html;
    QString m_out;
    bool m_pendingSpace = false;
    int m_pre = 0;
};

// Breaks lines longer than maximum characters, at the last white space within the bound
// or else right at it: the text views lay a paragraph out in time that grows with the
// square of its length, so one endless line would stall the window that shows it.
QString withBoundedLines(const QString &text, qsizetype maximum)
{
    QString out;
    out.reserve(text.size() + text.size() / maximum + 1);
    qsizetype lineStart = 0;
    qsizetype lastSpace = -1; // in out
    for (const QChar c : text) {
        if (c == QLatin1Char('\n')) {
            out.append(c);
            lineStart = out.size();
            lastSpace = -1;
            continue;
        }
        if (out.size() - lineStart >= maximum) {
            if (lastSpace > lineStart) {
                out[lastSpace] = QLatin1Char('\n');
                lineStart = lastSpace + 1;
            } else {
                out.append(QLatin1Char('\n'));
                lineStart = out.size();
            }
            lastSpace = -1;
        }
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t'))
            lastSpace = out.size();
        out.append(c);
    }
    return out;
}

} // namespace

QString VLKorvaneReleaseNotesHelper::plainTextReleaseNotes(const VLAppcastItem &item) const
{
    return plainText(item.itemDescription);
}

QString VLKorvaneReleaseNotesHelper::plainText(const QString &notes)
{
    QString text = holdsMarkup(notes) ? HtmlText(notes).text() : notes;
    text.replace(QChar::LineSeparator, QLatin1Char('\n')).replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return withBoundedLines(text.trimmed(), MaximumLineLength);
}
