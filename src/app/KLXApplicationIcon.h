#pragma once

#include <QIcon>
#include <QString>

// The application's icon from the images of a folder (one per size, *.png). Only the
// images' headers are read when it is made; the pictures are decoded when the icon is
// first drawn or asked for a pixmap, which no window does before the first one shows.
class KLXApplicationIcon
{
public:
    static QIcon fromFolder(const QString &folder);
};
