#include "tools/common/VLBundleReplacement.h"

#include "tools/common/VLFileTree.h"

VLBundleReplacement::Result VLBundleReplacement::replace(
    const QString &installedPath, const QString &preparedPath, const QString &backupPath, const MoveItem &moveItem)
{
    const MoveItem move = moveItem ? moveItem : MoveItem(&VLFileTree::moveItem);
    Result result;
    if (VLFileTree::exchangeItems(preparedPath, installedPath, &result.exchangeError)) {
        result.outcome = Outcome::Exchanged;
        result.exchangeError = {};
        result.replacedTreePath = preparedPath;
        return result;
    }
    if (!move(installedPath, backupPath, &result.moveError)) {
        result.outcome = Outcome::OldNotMoved;
        return result;
    }
    if (move(preparedPath, installedPath, &result.moveError)) {
        result.outcome = Outcome::Moved;
        result.moveError = {};
        result.replacedTreePath = backupPath;
        return result;
    }
    result.outcome = move(backupPath, installedPath, &result.restoreError) ? Outcome::NewNotMovedRestored
                                                                           : Outcome::NewNotMovedNotRestored;
    return result;
}
