#pragma once

#include "store/KLXMenuItem.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class KLXKeyloom;

// Testing the rows of one application against each other and against its menu tree.
// The input is a snapshot taken on the main thread, so a pass can run on any thread
// while the user goes on editing the rows themselves.
class KLXRowValidation
{
public:
    // The fields of one row that a pass reads, copied when the pass starts. The row
    // itself is kept only to tell, when the result comes back, whether the rows are
    // still the same objects.
    struct RowSnapshot
    {
        QString title; // null: none
        QString keyEquivalent; // null: none
        QString beautifiedTitle;
    };

    // The five message formats, already translated ("%@" stands for a name). Looked up
    // on the main thread, since the string tables belong to it.
    struct Messages
    {
        QString conflict;
        QString pathClash;
        QString twoCandidates;
        QString oneCandidate;
        QString noLeaf;

        // The English texts as the string table knows them.
        static Messages english();
        // The texts of the main bundle's string table.
        static Messages localized();
    };

    static RowSnapshot snapshotOf(const KLXKeyloom &keyloom);
    static std::vector<RowSnapshot> snapshotsOf(const QList<std::shared_ptr<KLXKeyloom>> &keylooms);

    // One warning per row (null: none), in row order: the conflict with the nearest
    // earlier row of the same title first, then a bare title that is the last component
    // of another row's path, then a bare title that several menu items carry. Without a
    // menu tree (none or empty) only the first two tests apply.
    static QList<QString> warnings(const std::vector<RowSnapshot> &rows,
        const std::optional<KLXMenuItem::Items> &allMenuItems, const Messages &messages);

    // A menu item's path as messages quote it: its full display title with "→" between
    // the titles.
    static QString displayPath(const KLXMenuItem &item);
};
