#pragma once

#include <QIcon>
#include <QString>

// One row of a checkbox list of the backup import: an application of the backup, a
// shortcut that the backup does not hold, or a separator between groups. The list view
// changes `checked` in place; whoever holds the item sees the user's choice.
class KLXShortcutImportItem
{
public:
    QString domain;
    QString localizedName;
    QIcon icon;
    bool checked = false;
    bool enabled = false;
    bool separator = false;
};
