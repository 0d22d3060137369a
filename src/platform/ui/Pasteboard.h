#pragma once

#include "platform/plist/PropertyList.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// The general pasteboard: data per type string, a change count that grows with every
// change of the contents (this program's or another's). Types other than StringType are
// free-form identifiers such as "com.korvane.Keylooms.Keyloom.PLIST".
class Pasteboard
{
public:
    static inline const QString StringType = QStringLiteral("public.utf8-plain-text");

    virtual ~Pasteboard() = default;

    virtual qint64 changeCount() const = 0;
    // Empties the pasteboard; answers the new change count.
    virtual qint64 clearContents() = 0;
    // Adds or replaces the data of one type, keeping the other types this program put
    // there since the last clearContents().
    virtual bool setData(const QByteArray &data, const QString &type) = 0;
    virtual std::optional<QByteArray> dataForType(const QString &type) const = 0;
    virtual QStringList types() const = 0;

    bool setString(const QString &string, const QString &type = StringType);
    std::optional<QString> stringForType(const QString &type = StringType) const;
    // Property lists travel as XML; a value that does not parse reads as null.
    bool setPropertyList(const PropertyList &value, const QString &type);
    PropertyList propertyListForType(const QString &type) const;
    // The first of the given types that the pasteboard holds, or an empty string.
    QString availableTypeFromArray(const QStringList &types) const;

    // The general pasteboard, shared: a caller that keeps it holds it alive even when a
    // test replaces it meanwhile (ScopedOverride<Pasteboard>).
    static std::shared_ptr<Pasteboard> general();
    // The system clipboard when a GUI application exists, else an in-process pasteboard.
    static std::shared_ptr<Pasteboard> makeDefaultService();
};
