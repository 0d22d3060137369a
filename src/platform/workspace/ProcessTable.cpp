/*
 * Turns the numeric folder names under /proc into a list of process identifiers with the path each
 * one's exe link points to. ProcessTable::system() hands out one shared table that keeps no state,
 * so each processes() call reads /proc anew.
 */
#include "platform/workspace/ProcessTable.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <climits>
#include <unistd.h>

namespace {

QString readExecutableLink(qint64 processIdentifier)
{
    char buffer[PATH_MAX];
    const QByteArray link = "/proc/" + QByteArray::number(processIdentifier) + "/exe";
    const ssize_t length = ::readlink(link.constData(), buffer, sizeof buffer);
    // readlink() cuts a long target without notice and adds no terminator, so a result that fills
    // the buffer may be incomplete and counts as unreadable.
    if (length <= 0 || length >= ssize_t(sizeof buffer))
        return {};
    return QFile::decodeName(QByteArray(buffer, int(length)));
}

class SystemProcessTable : public ProcessTable
{
public:
    QList<Entry> processes() const override
    {
        QList<qint64> identifiers;
        const QDir proc(QStringLiteral("/proc"));
        for (const QString &entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            bool numeric = false;
            const qint64 processIdentifier = entry.toLongLong(&numeric);
            if (numeric && processIdentifier > 0)
                identifiers.append(processIdentifier);
        }
        // The folder listing is sorted as text, where "10" comes before "9"; callers that keep the
        // first process rely on numeric order.
        std::sort(identifiers.begin(), identifiers.end());
        QList<Entry> entries;
        entries.reserve(identifiers.size());
        for (qint64 processIdentifier : std::as_const(identifiers)) {
            // Processes of other users, and those that ended meanwhile, have no readable link.
            QString executable = readExecutableLink(processIdentifier);
            if (!executable.isEmpty())
                entries.append(Entry { processIdentifier, std::move(executable) });
        }
        return entries;
    }
};

} // namespace

std::shared_ptr<const ProcessTable> ProcessTable::system()
{
    static const auto table = std::make_shared<const SystemProcessTable>();
    return table;
}
