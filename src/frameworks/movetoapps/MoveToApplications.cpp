/*
 * Offers nothing and reports no move, so launch code can call the service without a platform
 * check.
 */
#include "frameworks/movetoapps/MoveToApplications.h"

void MoveToApplications::moveToApplicationsFolderIfNecessary()
{
}

bool MoveToApplications::isMoveInProgress() const
{
    return false;
}

std::shared_ptr<MoveToApplications> MoveToApplications::makeDefaultService()
{
    return std::make_shared<MoveToApplications>();
}
