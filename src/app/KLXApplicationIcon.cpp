#include "app/KLXApplicationIcon.h"

#include "platform/workspace/IconFileEngine.h"

#include <QDir>
#include <QFileInfo>

QIcon KLXApplicationIcon::fromFolder(const QString &folder)
{
    QStringList paths;
    for (const QFileInfo &file : QDir(folder).entryInfoList({ QStringLiteral("*.png") }, QDir::Files))
        paths.append(file.filePath());
    return IconFileEngine::icon(paths);
}
