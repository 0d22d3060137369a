#pragma once

#include "platform/runtime/Error.h"

#include <QString>

#include <functional>

// Puts a prepared bundle in place of an installed one, the way both update tools do it:
// first in one step (the two trees exchanged), else by moves with a backup: the installed
// bundle is moved to the backup path, the prepared one into its place, and when that
// fails the backup is moved back. It says nothing itself; each tool logs the outcome in
// its own words. The old tree is left for the caller to remove (see replacedTreePath),
// so that removing it never delays what comes after the replacement.
class VLBundleReplacement
{
public:
    using MoveItem = std::function<bool(const QString &source, const QString &destination, Error *error)>;

    enum class Outcome {
        Exchanged, // the new bundle is in place; the old tree lies at the prepared bundle's path
        Moved, // the new bundle is in place; the old tree lies at the backup path
        OldNotMoved, // nothing changed
        NewNotMovedRestored, // the old bundle is back in place
        NewNotMovedNotRestored, // nothing is in place; the old bundle lies at the backup path
    };

    struct Result
    {
        Outcome outcome = Outcome::OldNotMoved;
        Error exchangeError; // why the exchange failed (every outcome but Exchanged)
        Error moveError; // the failed move of the old or of the new bundle
        Error restoreError; // NewNotMovedNotRestored: the failed move back
        // Where the old tree lies after a successful replacement, to be removed.
        QString replacedTreePath;

        bool succeeded() const { return outcome == Outcome::Exchanged || outcome == Outcome::Moved; }
    };

    // The default move is VLFileTree::moveItem.
    static Result replace(const QString &installedPath, const QString &preparedPath, const QString &backupPath,
        const MoveItem &moveItem = {});
};
