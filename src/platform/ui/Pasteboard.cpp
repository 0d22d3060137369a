/*
 * Builds text and property-list access on the raw byte operations of a concrete pasteboard: writes
 * end in setData and reads start from dataForType. Text travels as UTF-8.
 */
#include "platform/ui/Pasteboard.h"

#include "platform/runtime/SharedService.h"
#include "platform/ui/ClipboardPasteboard.h"
#include "platform/ui/MemoryPasteboard.h"

#include <QGuiApplication>

bool Pasteboard::setString(const QString &string, const QString &type)
{
    return setData(string.toUtf8(), type);
}

std::optional<QString> Pasteboard::stringForType(const QString &type) const
{
    const std::optional<QByteArray> data = dataForType(type);
    if (!data)
        return std::nullopt;
    return QString::fromUtf8(*data);
}

bool Pasteboard::setPropertyList(const PropertyList &value, const QString &type)
{
    const QByteArray xml = value.serialize(PropertyList::Format::Xml);
    // A value that can't be serialized is refused before setData is called, so the data already
    // held for the type stays.
    if (xml.isEmpty())
        return false;
    return setData(xml, type);
}

PropertyList Pasteboard::propertyListForType(const QString &type) const
{
    const std::optional<QByteArray> data = dataForType(type);
    if (!data)
        return {};
    return PropertyList::parse(*data);
}

QString Pasteboard::availableTypeFromArray(const QStringList &wanted) const
{
    const QStringList held = types();
    // The caller's order decides: wanted A, B against held B, A answers A.
    for (const QString &type : wanted) {
        if (held.contains(type))
            return type;
    }
    return {};
}

std::shared_ptr<Pasteboard> Pasteboard::general()
{
    return SharedService<Pasteboard>::instance();
}

std::shared_ptr<Pasteboard> Pasteboard::makeDefaultService()
{
    // The clipboard needs a QGuiApplication; a console application, or none at all, fails this
    // cast.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return std::make_shared<ClipboardPasteboard>(QGuiApplication::clipboard());
    return std::make_shared<MemoryPasteboard>();
}
