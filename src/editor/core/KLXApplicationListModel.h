#pragma once

#include "store/KLXAplication.h"

#include <QAbstractListModel>
#include <QMetaType>

#include <memory>

Q_DECLARE_METATYPE(std::shared_ptr<KLXAplication>)

// The sidebar's rows: the controller's `applications`, one record per row, held by
// identity. setApplications() updates the rows in place (inserts, moves, removes and a
// dataChanged for names and icons), so the selection survives every rebuild.
class KLXApplicationListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    using Pointer = std::shared_ptr<KLXAplication>;
    using Applications = QList<Pointer>;

    enum Role {
        ApplicationRole = Qt::UserRole + 1, // the record, as std::shared_ptr<KLXAplication>
        BundleIdentifierRole,
        IsSeparatorRole, // a record with neither identifier nor name
        IsSelectableRole, // a record with a name
    };

    explicit KLXApplicationListModel(QObject *parent = nullptr);

    const Applications &applications() const { return m_rows; }
    void setApplications(const Applications &applications);

    Pointer applicationAtRow(int row) const;
    // The row of that very record, or -1.
    int rowOfApplication(const KLXAplication *application) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Used by klxUpdateRowsByIdentity.
    void beginRemoveRowsFromUpdate(int first, int last) { beginRemoveRows(QModelIndex(), first, last); }
    void endRemoveRowsFromUpdate() { endRemoveRows(); }
    void beginInsertRowsFromUpdate(int first, int last) { beginInsertRows(QModelIndex(), first, last); }
    void endInsertRowsFromUpdate() { endInsertRows(); }
    void beginMoveRowsFromUpdate(int from, int to) { beginMoveRows(QModelIndex(), from, from, QModelIndex(), to); }
    void endMoveRowsFromUpdate() { endMoveRows(); }

private:
    Applications m_rows;
};
