/*
 * Walks down a row of early returns that fill one Result: refusal on overlap, then the exchange,
 * then up to three moves, of which the third undoes the first.
 */
#include "tools/common/VLBundleReplacement.h"

#include <cerrno>
#include <cstring>

VLBundleReplacement::Result VLBundleReplacement::replace(
    const Location &installed, const Location &prepared, const Location &backup, const MoveItem &moveItem)
{
    // An empty moveItem selects the default. Only the moves go through this function; the overlap
    // check and the exchange call VLFileTree directly.
    const MoveItem move
        = moveItem ? moveItem : MoveItem([](const Location &source, const Location &destination, Error *error) {
              return VLFileTree::moveItem(source, destination, error);
          });
    Result result;
    if (VLFileTree::itemsOverlap(installed, prepared)) {
        result.outcome = Outcome::Overlapping;
        result.moveError = VLFileTree::fileError(512,
            QStringLiteral("“%1” and “%2” are the same item, or one lies inside the other")
                .arg(installed.path, prepared.path),
            EINVAL);
        return result;
    }
    if (VLFileTree::exchangeItems(prepared, installed, &result.exchangeError)) {
        result.outcome = Outcome::Exchanged;
        result.exchangeError = {};
        result.replacedTreePath = prepared.path;
        return result;
    }
    if (!move(installed, backup, &result.moveError)) {
        result.outcome = Outcome::OldNotMoved;
        return result;
    }
    if (move(prepared, installed, &result.moveError)) {
        result.outcome = Outcome::Moved;
        result.moveError = {};
        result.replacedTreePath = backup.path;
        return result;
    }
    // The way back writes to restoreError, because moveError already holds why the prepared bundle
    // could not be moved and the caller needs both reasons.
    result.outcome = move(backup, installed, &result.restoreError) ? Outcome::NewNotMovedRestored
                                                                   : Outcome::NewNotMovedNotRestored;
    return result;
}
