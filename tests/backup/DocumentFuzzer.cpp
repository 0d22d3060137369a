// Feeds arbitrary bytes to the document checks the shell and the import make: a backup
// (an XML or binary property list) and a request (a JSON object). Nothing may crash or
// hang; what passes as a backup or a request answers every question asked of it.
#include "backup/KLXShortcutBackup.h"
#include "backup/KLXShortcutDocument.h"
#include "backup/KLXShortcutRequest.h"
#include "store/KLXKeyloom.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    if (bytes.size() > KLXShortcutDocument::MaximumBackupSize)
        return 0;

    const PropertyList document = PropertyList::parse(bytes);
    const bool backup = KLXShortcutBackup::looksLikeBackup(document);
    const KLXShortcutBackup::Check check = KLXShortcutBackup::check(document);
    if (backup && !document.isDictionary())
        __builtin_trap();
    if (check == KLXShortcutBackup::Check::Backup && !backup)
        __builtin_trap();
    if (backup) {
        const PropertyList shortcuts = document.value(KLXShortcutBackup::ShortcutsKey);
        if (const PropertyList::Dictionary *entries = shortcuts.asDictionary()) {
            for (auto it = entries->cbegin(); it != entries->cend(); ++it)
                KLXShortcutDocument::isValidDomain(it.key());
        }
    }

    const QJsonDocument json = QJsonDocument::fromJson(bytes);
    if (json.isObject() && bytes.size() <= KLXShortcutDocument::MaximumRequestSize) {
        const QVariantMap request = json.object().toVariantMap();
        if (KLXShortcutRequest::isRequest(request)) {
            const KLXShortcutRequest::Target target = KLXShortcutRequest::target(request);
            if (!target.path().startsWith(KLXMenuPathSeparator))
                __builtin_trap();
            KLXShortcutDocument::isValidDomain(target.bundleIdentifier);
        }
    }
    return 0;
}
