#pragma once

#include "platform/ui/Pasteboard.h"

#include <QMap>

// A pasteboard that lives in this process only: the backend when there is no display.
class MemoryPasteboard : public Pasteboard
{
public:
    qint64 changeCount() const override { return m_changeCount; }
    qint64 clearContents() override;
    bool setData(const QByteArray &data, const QString &type) override;
    std::optional<QByteArray> dataForType(const QString &type) const override;
    QStringList types() const override { return m_items.keys(); }

protected:
    QMap<QString, QByteArray> m_items;
    qint64 m_changeCount = 0;
};
