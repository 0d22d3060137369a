#pragma once

#include "store/KLXAplication.h"

#include <QList>

#include <memory>

// The rules by which the sidebar selection becomes the edited application.
class KLXSidebarRules
{
public:
    using Pointer = std::shared_ptr<KLXAplication>;
    using Applications = QList<Pointer>;

    // The records that can be edited, in order: those with a name (never the separator).
    static Applications selectableApplicationsFromApplications(const Applications &applications);
    static bool isSelectable(const KLXAplication &application);

    // What to select when the selection becomes empty: the last record selected alone
    // while it is listed, else the All Applications row while it is listed, else the
    // first selectable record; null when there is none.
    static Pointer fallbackSelectedApplication(
        const Applications &applications, const Pointer &lastSelected, const Pointer &allApplications);

    // Whether the list holds a record equal to application (same object, or the same
    // bundle identifier).
    static bool containsApplication(const Applications &applications, const KLXAplication &application);
};
