// Feeds arbitrary bytes to both feed readers and compares the versions they yield:
// nothing may crash, hang or grow without bound.
#include "frameworks/velmira/VLAppcast.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const auto items = VLAppcast::parseUpdateFeed(bytes)) {
        for (const VLAppcastItem &item : *items) {
            VLAppcast::compareVersions(item.versionString, items->first().versionString);
            VLAppcast::compareVersions(item.displayVersionString, item.versionString);
        }
    }
    VLAppcast::parseNewsFeed(bytes);
    const QString text = QString::fromUtf8(bytes);
    VLAppcast::compareVersions(text, text.left(text.size() / 2));
    return 0;
}
