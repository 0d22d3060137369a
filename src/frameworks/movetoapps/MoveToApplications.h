#pragma once

#include "platform/runtime/SharedService.h"

#include <memory>

// The offer to move the application into the Applications folder, made at launch. On
// Linux an application runs wherever its bundle lies, so the offer is never made and no
// move is ever in progress; tests replace the service to act out a move.
class MoveToApplications
{
public:
    virtual ~MoveToApplications() = default;

    // Offers the move when the application runs from elsewhere; returns at once when no
    // offer is due.
    virtual void moveToApplicationsFolderIfNecessary();
    // True from the user's consent until the moved copy has been started.
    virtual bool isMoveInProgress() const;

    static MoveToApplications &shared() { return SharedService<MoveToApplications>::get(); }
    static std::shared_ptr<MoveToApplications> makeDefaultService();
};
