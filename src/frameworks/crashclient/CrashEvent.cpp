/*
 * Parses the text report a crash left behind into a CrashEvent, and writes such an event as
 * compact JSON. fromReport walks the lines after the format line: headers fill the fields until
 * "Frames:" switches the loop to collecting frames, and "End" stops it. The loop refuses nothing
 * itself; it sets flags that are checked afterwards in a fixed order, identifier, program, then
 * signal, so the first failing check gives the reason.
 */
#include "frameworks/crashclient/CrashEvent.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace {
constexpr qsizetype MaximumFrames = 128;
constexpr qsizetype MaximumFrameLength = 512;

// A frame as backtrace_symbols_fd writes it, "/path/to/module(symbol+0x1a) [0x7f...]",
// with the module's folders dropped: they can hold the user's name.
QString frameWithoutFolders(const QByteArray &line)
{
    // Cut first, so the searches below see at most 512 bytes. The last slash is looked for only
    // before the "(", or before the first space when there is none: "/opt/a/libx.so(f+0x1a)
    // [0x7f]" has its last slash at 6, loses 7 characters and becomes "libx.so(f+0x1a) [0x7f]".
    QByteArray frame = line.left(MaximumFrameLength);
    const qsizetype open = frame.indexOf('(');
    const qsizetype moduleEnd = open >= 0 ? open : frame.indexOf(' ');
    const QByteArray module = moduleEnd >= 0 ? frame.left(moduleEnd) : frame;
    const qsizetype slash = module.lastIndexOf('/');
    if (slash >= 0)
        frame.remove(0, slash + 1);
    return QString::fromUtf8(frame);
}

bool allDigits(const QByteArray &text)
{
    // all_of is true for an empty range, hence the separate test. Signs and blanks, which
    // toLongLong would accept, fail here.
    return !text.isEmpty() && std::all_of(text.cbegin(), text.cend(), [](char c) { return c >= '0' && c <= '9'; });
}

// "seconds.nanoseconds" as the handler writes it (CLOCK_REALTIME), in milliseconds since
// the epoch; none for anything else, a time before the epoch or after the year 9999
// among it, which would not fit the arithmetic or a date.
std::optional<qint64> millisecondsOfTime(const QByteArray &value)
{
    constexpr qint64 LatestSeconds = 253402300799; // 9999-12-31T23:59:59Z
    const qsizetype dot = value.indexOf('.');
    const QByteArray whole = dot >= 0 ? value.left(dot) : value;
    const QByteArray fraction = dot >= 0 ? value.mid(dot + 1) : QByteArray("0");
    // Twelve digits fit a qint64, so the conversions below cannot overflow.
    if (!allDigits(whole) || whole.size() > 12 || !allDigits(fraction) || fraction.size() > 9)
        return std::nullopt;
    const qint64 seconds = whole.toLongLong();
    if (seconds > LatestSeconds)
        return std::nullopt;
    // The fraction is padded on the right because its digits count from the point: "12.05" gives
    // "050000000", 50 ms, and so 12050 in all.
    const qint64 nanoseconds = fraction.leftJustified(9, '0').toLongLong();
    return seconds * 1000 + nanoseconds / 1000000;
}

QString demangled(const QByteArray &name)
{
    int status = 0;
    char *text = abi::__cxa_demangle(name.constData(), nullptr, nullptr, &status);
    // A name that does not demangle is kept as it came. The buffer is malloc'ed by the ABI call,
    // so it goes back through free, which also takes null.
    const QString result = status == 0 && text ? QString::fromUtf8(text) : QString::fromUtf8(name);
    std::free(text);
    return result;
}
} // namespace

std::optional<CrashEvent> CrashEvent::fromReport(
    const QByteArray &report, const QUuid &eventId, const QString &program, QString *problem)
{
    const auto refuse = [problem](const QString &why) -> std::optional<CrashEvent> {
        if (problem)
            *problem = why;
        return std::nullopt;
    };
    if (report.isEmpty())
        return refuse(QStringLiteral("empty"));
    if (report.size() > MaximumReportSize)
        return refuse(QStringLiteral("larger than %1 bytes").arg(MaximumReportSize));
    const QList<QByteArray> lines = report.split('\n');
    // split gives at least one element, so first() is valid here.
    if (lines.first() != "KLCrashReport 1")
        return refuse(QStringLiteral("not a crash report"));

    CrashEvent event;
    bool named = false;
    bool ours = false;
    bool signalled = false;
    bool inFrames = false;
    bool ended = false;
    QString otherProgram;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        // Once in the frames, a line that looks like a header is taken as a frame.
        if (inFrames) {
            if (line == "End") {
                ended = true;
                break;
            }
            // Frames past the limit are dropped but the loop goes on, so "End" is still found and
            // a long trace does not count as incomplete.
            if (!line.isEmpty() && event.frames.size() < MaximumFrames)
                event.frames.append(frameWithoutFolders(line));
            continue;
        }
        // Splits at the first ": " only, so a value may contain more of them. "Frames:" has no
        // blank after its colon and is therefore compared as a whole line below.
        const qsizetype colon = line.indexOf(": ");
        const QByteArray key = colon >= 0 ? line.left(colon) : line;
        const QByteArray value = colon >= 0 ? line.mid(colon + 2) : QByteArray();
        if (key == "Event") {
            // A malformed identifier parses to the null QUuid; without the isNull test it would
            // match a null eventId.
            named = QUuid::fromString(QLatin1String(value)) == eventId && !eventId.isNull();
        } else if (key == "Program") {
            ours = QString::fromUtf8(value) == program;
            if (!ours)
                otherProgram = QString::fromUtf8(value.left(64));
        } else if (key == "Time") {
            // An unusable time does not refuse the report: the timestamp stays invalid and toJson
            // writes an empty string.
            if (const std::optional<qint64> milliseconds = millisecondsOfTime(value))
                event.timestamp = QDateTime::fromMSecsSinceEpoch(*milliseconds, Qt::UTC);
        } else if (key == "Signal") {
            const QList<QByteArray> parts = value.split(' ');
            event.signal = parts.first().toInt(&signalled);
            // Number and name are both required: "11 SIGSEGV" passes, while "11", as a line cut
            // short would leave it, does not.
            signalled = signalled && event.signal > 0 && parts.size() == 2;
            if (signalled)
                event.signalName = QString::fromLatin1(parts.at(1).left(16));
        } else if (key == "Code") {
            event.code = value.toInt();
        } else if (key == "Address") {
            event.address = value.mid(2).toULongLong(nullptr, 16);
        } else if (key == "Environment") {
            event.environment = QString::fromUtf8(value.left(64));
        } else if (key == "Exception") {
            event.exceptionType = demangled(value.left(256));
        } else if (line == "Frames:") {
            inFrames = true;
        }
    }
    if (!named)
        return refuse(QStringLiteral("no event identifier of its own"));
    if (!ours)
        return refuse(otherProgram.isEmpty() ? QStringLiteral("no program named")
                                             : QStringLiteral("a report of another program (%1)").arg(otherProgram));
    if (!signalled)
        return refuse(QStringLiteral("cut off before its signal"));
    event.eventId = eventId;
    // A report without "End" is still an event as long as its signal was read.
    event.incomplete = !ended;
    return event;
}

QByteArray CrashEvent::toJson() const
{
    // The address goes out as a string of 16 hex digits, 0x1a as "0x000000000000001a", since a
    // JSON number read as a double cannot hold every 64-bit value.
    QJsonObject exception {
        { QStringLiteral("mechanism"), exceptionType.isEmpty() ? QStringLiteral("signal") : QStringLiteral("uncaught_exception") },
        { QStringLiteral("signal"), signal },
        { QStringLiteral("name"), signalName },
        { QStringLiteral("code"), code },
        { QStringLiteral("address"), QStringLiteral("0x%1").arg(address, 16, 16, QLatin1Char('0')) },
    };
    if (!exceptionType.isEmpty())
        exception.insert(QStringLiteral("type"), exceptionType);
    const QJsonObject document {
        { QStringLiteral("format"), 1 },
        { QStringLiteral("type"), QStringLiteral("event") },
        { QStringLiteral("event_id"), eventId.toString(QUuid::WithoutBraces) },
        { QStringLiteral("timestamp"), timestamp.isValid() ? timestamp.toString(Qt::ISODateWithMs) : QString() },
        { QStringLiteral("level"), QStringLiteral("fatal") },
        { QStringLiteral("environment"), environment },
        { QStringLiteral("platform"), QStringLiteral("linux") },
        { QStringLiteral("exception"), exception },
        { QStringLiteral("frames"), QJsonArray::fromStringList(frames) },
        { QStringLiteral("incomplete"), incomplete },
    };
    return QJsonDocument(document).toJson(QJsonDocument::Compact);
}
