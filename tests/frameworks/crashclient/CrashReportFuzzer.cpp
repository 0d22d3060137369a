// Feeds arbitrary bytes to the crash-report reader as the report of one event of
// "Keylooms": nothing may crash, overflow or hang; an event read keeps within its bounds
// and turns into a document that reads back as JSON.
#include "frameworks/crashclient/CrashEvent.h"

#include <QJsonDocument>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const QUuid eventId = QUuid::fromString(QLatin1String("899c68e2-0479-406d-960e-362deb605631"));
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    QString problem;
    const std::optional<CrashEvent> event
        = CrashEvent::fromReport(bytes, eventId, QStringLiteral("Keylooms"), &problem);
    if (!event) {
        if (problem.isEmpty())
            __builtin_trap();
        return 0;
    }
    if (event->eventId != eventId || event->frames.size() > 128 || event->signal <= 0)
        __builtin_trap();
    if (event->timestamp.isValid() && event->timestamp.toMSecsSinceEpoch() < 0)
        __builtin_trap();
    if (!QJsonDocument::fromJson(event->toJson()).isObject())
        __builtin_trap();
    return 0;
}
