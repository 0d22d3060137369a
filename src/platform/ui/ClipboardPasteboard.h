#pragma once

#include "platform/ui/Pasteboard.h"

#include <QMetaObject>

class QClipboard;

// The system clipboard. Each type is a MIME format of the clipboard's data, except
// StringType, which is the clipboard's plain text.
class ClipboardPasteboard : public Pasteboard
{
public:
    explicit ClipboardPasteboard(QClipboard *clipboard);
    ~ClipboardPasteboard() override;

    qint64 changeCount() const override { return m_changeCount; }
    qint64 clearContents() override;
    bool setData(const QByteArray &data, const QString &type) override;
    std::optional<QByteArray> dataForType(const QString &type) const override;
    QStringList types() const override;

private:
    QClipboard *m_clipboard;
    QMetaObject::Connection m_connection;
    qint64 m_changeCount = 0;
    // Change count right after our own last write; other counts mean the contents are
    // someone else's and a further setData starts afresh.
    qint64 m_ownedAt = -1;
    bool m_writing = false;
};
