#pragma once

#include "platform/runtime/Error.h"
#include "tools/common/VLFileTree.h"

#include <QString>

#include <functional>

// Puts a prepared bundle in place of an installed one, the way both update tools do it:
// first in one step (the two trees exchanged), else by moves with a backup: the installed
// bundle is moved to the backup path, the prepared one into its place, and when that
// fails the backup is moved back. It says nothing itself; each tool logs the outcome in
// its own words. The old tree is left for the caller to remove (see replacedTreePath),
// so that removing it never delays what comes after the replacement.
//
// Two paths that name the same item, or one inside the other, are refused before
// anything moves: exchanging an item with itself "succeeds", and removing the replaced
// tree would then remove the installed bundle.
class VLBundleReplacement
{
public:
    using Location = VLFileTree::Location;
    using MoveItem = std::function<bool(const Location &source, const Location &destination, Error *error)>;

    enum class Outcome {
        Exchanged, // the new bundle is in place; the old tree lies at the prepared bundle's path
        Moved, // the new bundle is in place; the old tree lies at the backup path
        Overlapping, // nothing changed: the two are the same item, or one lies inside the other
        OldNotMoved, // nothing changed
        NewNotMovedRestored, // the old bundle is back in place
        NewNotMovedNotRestored, // nothing is in place; the old bundle lies at the backup path
    };

    struct Result
    {
        Outcome outcome = Outcome::OldNotMoved;
        Error exchangeError; // why the exchange failed (every outcome but Exchanged and Overlapping)
        Error moveError; // the failed move of the old or of the new bundle; for Overlapping, the refusal
        Error restoreError; // NewNotMovedNotRestored: the failed move back
        // Where the old tree lies after a successful replacement, to be removed.
        QString replacedTreePath;

        bool succeeded() const { return outcome == Outcome::Exchanged || outcome == Outcome::Moved; }
    };

    // The default move is VLFileTree::moveItem.
    static Result replace(
        const Location &installed, const Location &prepared, const Location &backup, const MoveItem &moveItem = {});
};
