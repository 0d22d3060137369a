// Feeds arbitrary bytes to both feed readers and to the release-notes reducer, and
// compares the versions the feed yields: nothing may crash, hang or grow without bound,
// every value read keeps within the reader's bounds, and the text made of the notes is
// no longer than the notes (but for line breaks) and has no overlong line.
#include "frameworks/velmira/VLAppcast.h"
#include "frameworks/velmira/VLKorvaneReleaseNotesHelper.h"

#include <cstddef>
#include <cstdint>

namespace {
void checkNotes(const QString &notes)
{
    // Each character costs at least one of the notes, but for the breaks of overlong lines.
    const QString text = VLKorvaneReleaseNotesHelper::plainText(notes);
    if (text.size() > notes.size() + notes.size() / VLKorvaneReleaseNotesHelper::MaximumLineLength + 1)
        __builtin_trap();
    for (const QStringView line : QStringView(text).split(QLatin1Char('\n')))
        if (line.size() > VLKorvaneReleaseNotesHelper::MaximumLineLength)
            __builtin_trap();
}

void checkShort(const QString &text)
{
    if (text.size() > VLAppcast::MaximumTextLength)
        __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const auto items = VLAppcast::parseUpdateFeed(bytes)) {
        for (const VLAppcastItem &item : *items) {
            VLAppcast::compareVersions(item.versionString, items->first().versionString);
            VLAppcast::compareVersions(item.displayVersionString, item.versionString);
            checkShort(item.versionString);
            checkShort(item.displayVersionString);
            checkShort(item.edSignature);
            if (item.itemDescription.size() > VLAppcast::MaximumDescriptionLength)
                __builtin_trap();
            checkNotes(item.itemDescription);
        }
    }
    if (const auto news = VLAppcast::parseNewsFeed(bytes)) {
        for (const VLNewsItem &item : *news) {
            checkShort(item.title);
            checkShort(item.guid);
            checkNotes(item.itemDescription);
        }
    }
    const QString text = QString::fromUtf8(bytes);
    checkNotes(text);
    VLAppcast::compareVersions(text, text.left(text.size() / 2));
    return 0;
}
