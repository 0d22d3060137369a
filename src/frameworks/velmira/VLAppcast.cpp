#include "VLAppcast.h"

#include "VLErrors.h"

#include <QXmlStreamReader>

#include <functional>

namespace {

Error feedError(const QString &reason)
{
    Error error = Error::make(VelmiraErrorDomain, VLFeedUnreadable, QStringLiteral("The feed could not be read."));
    error.recoverySuggestion = reason;
    return error;
}

QDateTime parseDate(const QString &text)
{
    // RSS's usual date form is tried first, then ISO 8601. Any other text gives an invalid date,
    // which does not cost the item its place.
    const QString trimmed = text.trimmed();
    QDateTime date = QDateTime::fromString(trimmed, Qt::RFC2822Date);
    if (!date.isValid())
        date = QDateTime::fromString(trimmed, Qt::ISODate);
    return date;
}

QUrl parseHttpUrl(const QString &text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    // Relative addresses and schemes such as file or ftp come back as an empty QUrl, which is not
    // valid. Callers rely on that to tell that there is no usable address.
    if (!url.isValid() || url.host().isEmpty())
        return {};
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("https") || scheme == QLatin1String("http") ? url : QUrl();
}

// The reader with the feed's bounds: elements nested deeper than MaximumDepth and texts
// longer than their field allows stop it with an error, so that no step recurses or keeps
// more than the bounds say. Every step goes through it, so the depth is always known.
class FeedReader
{
public:
    explicit FeedReader(const QByteArray &data)
        : m_reader(data)
    { }

    QXmlStreamReader &xml() { return m_reader; }
    bool atEnd() const { return m_reader.atEnd(); }
    bool hasError() const { return m_reader.hasError(); }

    QXmlStreamReader::TokenType readNext()
    {
        const QXmlStreamReader::TokenType token = m_reader.readNext();
        if (token == QXmlStreamReader::StartElement && ++m_depth > VLAppcast::MaximumDepth)
            m_reader.raiseError(QStringLiteral("The feed is nested deeper than %1 levels.").arg(VLAppcast::MaximumDepth));
        else if (token == QXmlStreamReader::EndElement)
            --m_depth;
        return m_reader.tokenType();
    }

    // Moves to the next child element of the current one; false at its end.
    bool readNextStartElement()
    {
        while (!m_reader.atEnd()) {
            const QXmlStreamReader::TokenType token = readNext();
            if (token == QXmlStreamReader::StartElement)
                return true;
            if (token == QXmlStreamReader::EndElement)
                return false;
        }
        return false;
    }

    void skipCurrentElement()
    {
        const int depth = m_depth;
        while (!m_reader.atEnd() && m_depth >= depth)
            readNext();
    }

    // The text of the current element, nested markup dropped and its text kept; more than
    // maximumLength characters stop the reader.
    QString elementText(qsizetype maximumLength)
    {
        QString text;
        const int depth = m_depth;
        while (!m_reader.atEnd() && m_depth >= depth) {
            const QXmlStreamReader::TokenType token = readNext();
            if (token != QXmlStreamReader::Characters && token != QXmlStreamReader::EntityReference)
                continue;
            const QStringView part = m_reader.text();
            if (text.size() + part.size() > maximumLength) {
                m_reader.raiseError(
                    QStringLiteral("The feed holds a value longer than %1 characters.").arg(maximumLength));
                return {};
            }
            text.append(part);
        }
        return text;
    }
    QString shortText() { return elementText(VLAppcast::MaximumTextLength); }

    // An attribute's value, which stops the reader when it is longer than a field may be.
    QString attribute(const QXmlStreamAttributes &attributes, const QString &namespaceUri, const QString &name)
    {
        const QStringView value
            = namespaceUri.isEmpty() ? attributes.value(name) : attributes.value(namespaceUri, name);
        if (value.size() > VLAppcast::MaximumTextLength) {
            m_reader.raiseError(
                QStringLiteral("The feed holds a value longer than %1 characters.").arg(VLAppcast::MaximumTextLength));
            return {};
        }
        return value.toString();
    }

private:
    QXmlStreamReader m_reader;
    int m_depth = 0;
};

// Walks rss/channel/item and hands each item's reader position to readItem. Answers
// false with a reason when the document is not a feed.
bool forEachItem(FeedReader &reader, const std::function<void(FeedReader &)> &readItem, QString *reason)
{
    int items = 0;
    bool sawRss = false;
    bool sawChannel = false;
    QXmlStreamReader &xml = reader.xml();
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::DTD) {
            *reason = QStringLiteral("Document type declarations are not accepted.");
            return false;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (!sawRss) {
            if (xml.name() != QLatin1String("rss")) {
                *reason = QStringLiteral("The document is no RSS feed.");
                return false;
            }
            sawRss = true;
            continue;
        }
        if (xml.name() == QLatin1String("channel") && xml.namespaceUri().isEmpty()) {
            sawChannel = true;
            continue;
        }
        if (sawChannel && xml.name() == QLatin1String("item") && xml.namespaceUri().isEmpty()) {
            if (++items > VLAppcast::MaximumItems) {
                *reason = QStringLiteral("The feed holds too many items.");
                return false;
            }
            readItem(reader);
            continue;
        }
        reader.skipCurrentElement();
    }
    if (reader.hasError()) {
        *reason = QStringLiteral("%1 (line %2, column %3)")
                      .arg(xml.errorString())
                      .arg(xml.lineNumber())
                      .arg(xml.columnNumber());
        return false;
    }
    if (!sawChannel) {
        *reason = QStringLiteral("The feed has no channel.");
        return false;
    }
    return true;
}
} // namespace

std::optional<QList<VLAppcastItem>> VLAppcast::parseUpdateFeed(const QByteArray &data, Error *error)
{
    FeedReader reader(data);
    QList<VLAppcastItem> items;
    QString reason;
    const bool ok = forEachItem(
        reader,
        [&items](FeedReader &r) {
            VLAppcastItem item;
            while (r.readNextStartElement()) {
                const bool ours = r.xml().namespaceUri() == Namespace;
                const bool plain = r.xml().namespaceUri().isEmpty();
                const auto name = r.xml().name();
                if (plain && name == QLatin1String("title")) {
                    item.title = r.shortText().trimmed();
                } else if (plain && name == QLatin1String("description")) {
                    item.itemDescription = r.elementText(MaximumDescriptionLength);
                } else if (plain && name == QLatin1String("pubDate")) {
                    item.date = parseDate(r.shortText());
                } else if (ours && name == QLatin1String("version")) {
                    item.versionString = r.shortText().trimmed();
                } else if (ours && name == QLatin1String("shortVersionString")) {
                    item.displayVersionString = r.shortText().trimmed();
                } else if (plain && name == QLatin1String("enclosure")) {
                    const QXmlStreamAttributes attributes = r.xml().attributes();
                    item.fileURL = parseHttpUrl(r.attribute(attributes, {}, QStringLiteral("url")));
                    bool lengthOk = false;
                    const qint64 length = r.attribute(attributes, {}, QStringLiteral("length")).toLongLong(&lengthOk);
                    item.contentLength = lengthOk && length > 0 ? length : -1;
                    item.edSignature = r.attribute(attributes, Namespace, QStringLiteral("edSignature")).trimmed();
                    if (item.versionString.isEmpty())
                        item.versionString = r.attribute(attributes, Namespace, QStringLiteral("version")).trimmed();
                    if (item.displayVersionString.isEmpty())
                        item.displayVersionString
                            = r.attribute(attributes, Namespace, QStringLiteral("shortVersionString")).trimmed();
                    r.skipCurrentElement();
                } else {
                    r.skipCurrentElement();
                }
            }
            if (!item.versionString.isEmpty() && item.fileURL.isValid() && !r.hasError())
                items.append(item);
        },
        &reason);
    if (!ok) {
        if (error)
            *error = feedError(reason);
        return std::nullopt;
    }
    return items;
}

std::optional<QList<VLNewsItem>> VLAppcast::parseNewsFeed(const QByteArray &data, Error *error)
{
    FeedReader reader(data);
    QList<VLNewsItem> items;
    QString reason;
    const bool ok = forEachItem(
        reader,
        [&items](FeedReader &r) {
            VLNewsItem item;
            while (r.readNextStartElement()) {
                const bool plain = r.xml().namespaceUri().isEmpty();
                const auto name = r.xml().name();
                if (plain && name == QLatin1String("title"))
                    item.title = r.shortText().trimmed();
                else if (plain && name == QLatin1String("description"))
                    item.itemDescription = r.elementText(MaximumDescriptionLength);
                else if (plain && name == QLatin1String("link"))
                    item.link = parseHttpUrl(r.shortText());
                else if (plain && name == QLatin1String("guid"))
                    item.guid = r.shortText().trimmed();
                else if (plain && name == QLatin1String("pubDate"))
                    item.date = parseDate(r.shortText());
                else
                    r.skipCurrentElement();
            }
            if (item.guid.isEmpty())
                item.guid = item.link.toString();
            // The link as a URL may come out longer than it was written (percent escapes).
            if (item.guid.size() > MaximumTextLength)
                r.xml().raiseError(
                    QStringLiteral("The feed holds a value longer than %1 characters.").arg(MaximumTextLength));
            if (!item.title.isEmpty() && !item.guid.isEmpty() && !r.hasError())
                items.append(item);
        },
        &reason);
    if (!ok) {
        if (error)
            *error = feedError(reason);
        return std::nullopt;
    }
    return items;
}

namespace {
// Splits into runs of digits, of letters and single separators.
QStringList versionRuns(const QString &version)
{
    // "1.0b2" becomes "1", ".", "0", "b", "2". Dash and space are stored as a dot too, so "1-0"
    // and "1.0" give the same runs.
    QStringList runs;
    QString current;
    int kind = -1; // 0 digits, 1 other text
    for (const QChar c : version) {
        if (c == QLatin1Char('.') || c == QLatin1Char('-') || c == QLatin1Char(' ')) {
            if (!current.isEmpty())
                runs.append(current);
            current.clear();
            kind = -1;
            runs.append(QStringLiteral("."));
            continue;
        }
        const int k = c.isDigit() ? 0 : 1;
        // A change between digits and text ends the run even without a separator, as between "0"
        // and "b" in "1.0b2".
        if (k != kind && !current.isEmpty()) {
            runs.append(current);
            current.clear();
        }
        kind = k;
        current.append(c);
    }
    if (!current.isEmpty())
        runs.append(current);
    return runs;
}

bool isNumber(const QString &run)
{
    return !run.isEmpty() && run.at(0).isDigit();
}

int compareNumbers(const QString &a, const QString &b)
{
    // Works on the text, so a build number too long for an integer type cannot overflow. Leading
    // zeros go first, but one digit stays, so "000" becomes "0".
    QString x = a, y = b;
    while (x.size() > 1 && x.startsWith(QLatin1Char('0')))
        x.remove(0, 1);
    while (y.size() > 1 && y.startsWith(QLatin1Char('0')))
        y.remove(0, 1);
    // Without leading zeros the longer number is the larger: "10" beats "9". At equal length, text
    // order is number order.
    if (x.size() != y.size())
        return x.size() < y.size() ? -1 : 1;
    return x.compare(y);
}
} // namespace

int VLAppcast::compareVersions(const QString &a, const QString &b)
{
    const QStringList x = versionRuns(a);
    const QStringList y = versionRuns(b);
    const qsizetype common = std::min(x.size(), y.size());
    for (qsizetype i = 0; i < common; ++i) {
        const QString &p = x.at(i);
        const QString &q = y.at(i);
        // Numbers equal in value but not in spelling, such as "01" and "1", fall through to the
        // next run. Testing p != q first would call them different.
        if (isNumber(p) && isNumber(q)) {
            if (const int c = compareNumbers(p, q); c != 0)
                return c < 0 ? -1 : 1;
        } else if (p != q) {
            // A separator beats text (1.0.1 > 1.0b), a number beats text (1.1 > 1.b).
            if (p == QLatin1String("."))
                return 1;
            if (q == QLatin1String("."))
                return -1;
            if (isNumber(p) != isNumber(q))
                return isNumber(p) ? 1 : -1;
            // Two text runs compare by character code with case significant, so "alpha" is older
            // than "beta".
            return p.compare(q) < 0 ? -1 : 1;
        }
    }
    if (x.size() == y.size())
        return 0;
    // The longer one is newer unless what follows is text (a pre-release): 1.0 > 1.0b1.
    const QStringList &longer = x.size() > y.size() ? x : y;
    const int sign = x.size() > y.size() ? 1 : -1;
    const QString &next = longer.at(common);
    // For "1.0" against "1.0b1" three runs are shared, sign is -1 and next is "b", so the result
    // is 1 and "1.0" is newer. Against "1.0.1" next is a dot and the result stays -1.
    const bool preRelease = !isNumber(next) && next != QLatin1String(".");
    return preRelease ? -sign : sign;
}
