/*
 * Turns RSS data into update or news items and orders version strings. Both parsers share
 * forEachItem(), which checks the document's outline and calls back at each item; the callback
 * reads the item's children and keeps it if the required fields are there. One QXmlStreamReader is
 * passed through all of this, so whoever handles an element must leave the reader at its end tag.
 * A document error discards the items already collected. compareVersions() stands apart: it splits
 * both strings into runs and compares them pairwise.
 */
#include "VLAppcast.h"

#include "VLErrors.h"

#include <QXmlStreamReader>

#include <functional>

namespace {

Error feedError(const QString &reason)
{
    Error error = Error::make(VLErrorDomain, VLFeedUnreadable, QStringLiteral("The feed could not be read."));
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

// Walks rss/channel/item and hands each item's reader position to readItem. Answers
// false with a reason when the document is not a feed.
bool forEachItem(QXmlStreamReader &reader, const std::function<void(QXmlStreamReader &)> &readItem, QString *reason)
{
    int items = 0;
    bool sawRss = false;
    bool sawChannel = false;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        // A DTD comes before the root element, so the document is refused before an entity
        // declared in it could be expanded.
        if (token == QXmlStreamReader::DTD) {
            *reason = QStringLiteral("Document type declarations are not accepted.");
            return false;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (!sawRss) {
            if (reader.name() != QLatin1String("rss")) {
                *reason = QStringLiteral("The document is no RSS feed.");
                return false;
            }
            sawRss = true;
            continue;
        }
        // The channel is entered, not skipped, so that the next start elements seen are its
        // children.
        if (reader.name() == QLatin1String("channel") && reader.namespaceUri().isEmpty()) {
            sawChannel = true;
            continue;
        }
        if (sawChannel && reader.name() == QLatin1String("item") && reader.namespaceUri().isEmpty()) {
            // The 1000th item is still read; the next one fails the whole feed.
            if (++items > VLAppcast::MaximumItems) {
                *reason = QStringLiteral("The feed holds too many items.");
                return false;
            }
            readItem(reader);
            continue;
        }
        // Skips the whole subtree, so that an "item" nested in some unrelated element is not taken
        // for a feed item.
        reader.skipCurrentElement();
    }
    // atEnd() is also true after a parse error, so a truncated or malformed document leaves the
    // loop just as a complete one does and has to be told apart here.
    if (reader.hasError()) {
        *reason = QStringLiteral("%1 (line %2, column %3)")
                      .arg(reader.errorString())
                      .arg(reader.lineNumber())
                      .arg(reader.columnNumber());
        return false;
    }
    if (!sawChannel) {
        *reason = QStringLiteral("The feed has no channel.");
        return false;
    }
    return true;
}

// Reads the text of the current element, nested markup included as plain text.
QString elementText(QXmlStreamReader &reader)
{
    // The default mode raises a parse error at a child element, which would fail the whole feed.
    // In this mode "<b>New</b> icons" reads as "New icons".
    return reader.readElementText(QXmlStreamReader::IncludeChildElements);
}
} // namespace

std::optional<QList<VLAppcastItem>> VLAppcast::parseUpdateFeed(const QByteArray &data, Error *error)
{
    QXmlStreamReader reader(data);
    QList<VLAppcastItem> items;
    QString reason;
    const bool ok = forEachItem(
        reader,
        [&items](QXmlStreamReader &r) {
            VLAppcastItem item;
            while (r.readNextStartElement()) {
                // The namespace address is compared, not the prefix, so the feed may bind any
                // prefix to it.
                const bool ours = r.namespaceUri() == Namespace;
                const bool plain = r.namespaceUri().isEmpty();
                const auto name = r.name();
                if (plain && name == QLatin1String("title")) {
                    item.title = elementText(r).trimmed();
                } else if (plain && name == QLatin1String("description")) {
                    item.itemDescription = elementText(r);
                } else if (plain && name == QLatin1String("pubDate")) {
                    item.date = parseDate(elementText(r));
                } else if (ours && name == QLatin1String("version")) {
                    item.versionString = elementText(r).trimmed();
                } else if (ours && name == QLatin1String("shortVersionString")) {
                    item.displayVersionString = elementText(r).trimmed();
                } else if (plain && name == QLatin1String("enclosure")) {
                    const QXmlStreamAttributes attributes = r.attributes();
                    item.fileURL = parseHttpUrl(attributes.value(QLatin1String("url")).toString());
                    bool lengthOk = false;
                    const qint64 length = attributes.value(QLatin1String("length")).toLongLong(&lengthOk);
                    // A missing, malformed, zero or negative length becomes -1, the same as the
                    // field's default.
                    item.contentLength = lengthOk && length > 0 ? length : -1;
                    item.edSignature = attributes.value(Namespace, QLatin1String("edSignature")).toString().trimmed();
                    // A filled version element wins over the attribute in either order: if it came
                    // earlier this test fails, and if it comes later it overwrites the value.
                    if (item.versionString.isEmpty())
                        item.versionString = attributes.value(Namespace, QLatin1String("version")).toString().trimmed();
                    if (item.displayVersionString.isEmpty())
                        item.displayVersionString
                            = attributes.value(Namespace, QLatin1String("shortVersionString")).toString().trimmed();
                    // Moves to the enclosure's end tag. Otherwise readNextStartElement() would
                    // meet that tag, return false and end the item early.
                    r.skipCurrentElement();
                } else {
                    r.skipCurrentElement();
                }
            }
            // A version and a valid address are required; title, date, length and signature may be
            // missing. The error test keeps out an item that was cut off midway.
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
    QXmlStreamReader reader(data);
    QList<VLNewsItem> items;
    QString reason;
    const bool ok = forEachItem(
        reader,
        [&items](QXmlStreamReader &r) {
            VLNewsItem item;
            while (r.readNextStartElement()) {
                const bool plain = r.namespaceUri().isEmpty();
                const auto name = r.name();
                if (plain && name == QLatin1String("title"))
                    item.title = elementText(r).trimmed();
                else if (plain && name == QLatin1String("description"))
                    item.itemDescription = elementText(r);
                else if (plain && name == QLatin1String("link"))
                    item.link = parseHttpUrl(elementText(r));
                else if (plain && name == QLatin1String("guid"))
                    item.guid = elementText(r).trimmed();
                else if (plain && name == QLatin1String("pubDate"))
                    item.date = parseDate(elementText(r));
                else
                    r.skipCurrentElement();
            }
            // The link stands in as the identifier. An item with neither a guid nor a usable link
            // keeps an empty one and is dropped below.
            if (item.guid.isEmpty())
                item.guid = item.link.toString();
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
