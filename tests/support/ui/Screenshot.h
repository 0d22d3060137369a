#pragma once

#include <QDir>
#include <QImage>
#include <QString>
#include <QWidget>

// Where every widget test keeps its pictures: <build>/screenshots/<name>. A picture is
// for looking at, so a failure to save one fails no test.
inline QString screenshotPath(const QString &name)
{
    const QString folder = QStringLiteral(KL_SCREENSHOTS_DIR);
    QDir().mkpath(folder);
    return folder + QLatin1Char('/') + name;
}

inline void saveScreenshot(const QImage &picture, const QString &name)
{
    picture.save(screenshotPath(name));
}

inline void saveScreenshot(QWidget *widget, const QString &name)
{
    if (widget)
        saveScreenshot(widget->grab().toImage(), name);
}
