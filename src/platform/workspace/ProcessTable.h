#pragma once

#include <QList>
#include <QString>

#include <memory>

// The processes of the machine as the workspace sees them: each process identifier with
// the executable it runs. The system table reads /proc; tests hand a workspace a table of
// their own, so what it reports does not depend on whatever else runs on the machine.
class ProcessTable
{
public:
    struct Entry
    {
        qint64 processIdentifier = 0;
        QString executablePath;
    };

    virtual ~ProcessTable() = default;
    // Every process whose executable can be read, in process-identifier order.
    virtual QList<Entry> processes() const = 0;

    static std::shared_ptr<const ProcessTable> system();
};
