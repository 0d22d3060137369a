#pragma once

#include "platform/runtime/Error.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// One offered version of the update feed.
struct VLAppcastItem
{
    QString title;
    QString versionString; // compared with the host's CFBundleVersion
    QString displayVersionString; // shown to the user; the version string when absent
    QString itemDescription; // release notes, plain text or HTML
    QUrl fileURL; // the enclosure
    qint64 contentLength = -1;
    QString edSignature; // base64 of the 64-byte Ed25519 signature of the enclosure
    QDateTime date;

    QString shownVersion() const { return displayVersionString.isEmpty() ? versionString : displayVersionString; }
};

// One entry of the news feed.
struct VLNewsItem
{
    QString title;
    QString itemDescription;
    QUrl link;
    QString guid; // the link when the feed gives none
    QDateTime date;
};

// Reads the two feeds (RSS 2.0 with a few elements of the "velmira" namespace, see
// docs/velmira-feeds.md). Items that lack what they need are skipped; a document that is
// no well-formed feed is an error.
class VLAppcast
{
public:
    static inline const QString Namespace = QStringLiteral("https://www.korvane.com/xml-namespaces/velmira");
    // More items than this make the feed unreadable rather than slow.
    static constexpr int MaximumItems = 1000;
    // Deeper nesting, or a longer title, version, link, guid, signature or date (or
    // longer release notes), makes the feed unreadable: what a feed names may end up in
    // the preferences, and no reader step should grow with hostile input.
    static constexpr int MaximumDepth = 64;
    static constexpr qsizetype MaximumTextLength = 1024;
    static constexpr qsizetype MaximumDescriptionLength = 256 * 1024;

    static std::optional<QList<VLAppcastItem>> parseUpdateFeed(const QByteArray &data, Error *error = nullptr);
    static std::optional<QList<VLNewsItem>> parseNewsFeed(const QByteArray &data, Error *error = nullptr);

    // Negative, zero or positive as a is older than, the same as or newer than b. Runs of
    // digits compare as numbers, other runs as text, so 1.10 > 1.9 and 1.0b2 < 1.0.
    static int compareVersions(const QString &a, const QString &b);
};
