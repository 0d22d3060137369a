#include "platform/ui/Pasteboard.h"

#include "platform/ui/ClipboardPasteboard.h"
#include "platform/ui/MemoryPasteboard.h"

#include <QGuiApplication>
#include <QMutex>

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
    for (const QString &type : wanted) {
        if (held.contains(type))
            return type;
    }
    return {};
}

namespace {
QMutex generalMutex;
std::shared_ptr<Pasteboard> generalInstance;
} // namespace

Pasteboard &Pasteboard::general()
{
    QMutexLocker lock(&generalMutex);
    if (!generalInstance) {
        if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
            generalInstance = std::make_shared<ClipboardPasteboard>(QGuiApplication::clipboard());
        else
            generalInstance = std::make_shared<MemoryPasteboard>();
    }
    return *generalInstance;
}

void Pasteboard::setGeneral(std::shared_ptr<Pasteboard> pasteboard)
{
    QMutexLocker lock(&generalMutex);
    generalInstance = std::move(pasteboard);
}
