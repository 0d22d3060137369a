#pragma once

#include <QAbstractItemModel>
#include <QHash>
#include <QList>

#include <memory>

// Brings a model's row list to a new list of the same shared objects in as few removes,
// moves and inserts as it takes, so that persistent indexes (the selection, an open
// editor) follow their objects instead of being reset. Objects are compared by identity.
//
// The model calls it from inside itself: `rows` is its storage, and the begin/end calls
// are made through the model's protected members via the callbacks it passes.
template <typename T, typename Model>
void klxUpdateRowsByIdentity(Model &model, QList<std::shared_ptr<T>> &rows, const QList<std::shared_ptr<T>> &target)
{
    using Pointer = std::shared_ptr<T>;
    if (rows.isEmpty() && target.isEmpty())
        return;
    QHash<const T *, qsizetype> wanted;
    wanted.reserve(target.size());
    for (qsizetype i = 0; i < target.size(); ++i)
        wanted.insert(target.at(i).get(), i);

    // Removals, in runs from the end so that indexes stay valid.
    for (qsizetype i = rows.size() - 1; i >= 0;) {
        if (wanted.contains(rows.at(i).get())) {
            --i;
            continue;
        }
        qsizetype first = i;
        while (first > 0 && !wanted.contains(rows.at(first - 1).get()))
            --first;
        model.beginRemoveRowsFromUpdate(int(first), int(i));
        rows.remove(first, i - first + 1);
        model.endRemoveRowsFromUpdate();
        i = first - 1;
    }

    // Moves and inserts, front to back: after step i, rows[0..i] equals target[0..i].
    QHash<const T *, qsizetype> present;
    present.reserve(rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i)
        present.insert(rows.at(i).get(), i);
    for (qsizetype i = 0; i < target.size(); ++i) {
        const Pointer &object = target.at(i);
        if (i < rows.size() && rows.at(i) == object)
            continue;
        const auto found = present.constFind(object.get());
        if (found == present.cend()) {
            // Insert a run of new objects at once.
            qsizetype last = i;
            while (last + 1 < target.size() && !present.contains(target.at(last + 1).get()))
                ++last;
            model.beginInsertRowsFromUpdate(int(i), int(last));
            rows.insert(i, last - i + 1, Pointer());
            for (qsizetype k = i; k <= last; ++k)
                rows[k] = target.at(k);
            model.endInsertRowsFromUpdate();
            i = last;
        } else {
            // The object sits further down (never above i: rows[0..i-1] are settled).
            qsizetype from = 0;
            for (qsizetype k = i; k < rows.size(); ++k) {
                if (rows.at(k) == object) {
                    from = k;
                    break;
                }
            }
            model.beginMoveRowsFromUpdate(int(from), int(i));
            rows.move(from, i);
            model.endMoveRowsFromUpdate();
        }
        // Positions below i shifted; only membership is needed from here on.
        present.insert(object.get(), i);
    }
}
