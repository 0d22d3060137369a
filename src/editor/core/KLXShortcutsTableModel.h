#pragma once

#include "store/KLXKeyloom.h"

#include <QAbstractTableModel>
#include <QMetaType>

#include <memory>

Q_DECLARE_METATYPE(std::shared_ptr<KLXKeyloom>)

// The shortcuts table's rows: the controller's `keylooms`, one row object per table row,
// held by identity, in two columns, "title" and "shortcut". setKeylooms() updates the
// rows in place, so the selection and an open editor survive a reload; rows edited in
// place are announced with rowsDidChange().
class KLXShortcutsTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    using Pointer = std::shared_ptr<KLXKeyloom>;
    using Keylooms = QList<Pointer>;

    enum Column { TitleColumn = 0, ShortcutColumn = 1, ColumnCount };
    static inline const QString TitleColumnIdentifier = QStringLiteral("title");
    static inline const QString ShortcutColumnIdentifier = QStringLiteral("shortcut");

    enum Role {
        KeyloomRole = Qt::UserRole + 1, // the row, as std::shared_ptr<KLXKeyloom>
        KeyEquivalentRole, // the stored key-equivalent string (null: none)
        WarningMessageRole, // null when the row has no warning
        IsPlaceholderRole,
    };

    explicit KLXShortcutsTableModel(QObject *parent = nullptr);

    const Keylooms &keylooms() const { return m_rows; }
    void setKeylooms(const Keylooms &keylooms);

    Pointer keyloomAtRow(int row) const;
    int rowOfKeyloom(const KLXKeyloom *keyloom) const;
    // Rows whose fields changed in place (a title, a key equivalent, a warning).
    void rowsDidChange(const QList<const KLXKeyloom *> &keylooms);
    void rowDidChange(const KLXKeyloom *keyloom) { rowsDidChange({ keyloom }); }
    // Every row's warning may have changed.
    void warningsDidChange();

    static QString identifierForColumn(int column);
    static int columnForIdentifier(const QString &identifier);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // Title column: the display title (a path without its leading separator); shortcut
    // column: a key-equivalent string, or an invalid value for none.
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // Used by klxUpdateRowsByIdentity.
    void beginRemoveRowsFromUpdate(int first, int last) { beginRemoveRows(QModelIndex(), first, last); }
    void endRemoveRowsFromUpdate() { endRemoveRows(); }
    void beginInsertRowsFromUpdate(int first, int last) { beginInsertRows(QModelIndex(), first, last); }
    void endInsertRowsFromUpdate() { endInsertRows(); }
    void beginMoveRowsFromUpdate(int from, int to) { beginMoveRows(QModelIndex(), from, from, QModelIndex(), to); }
    void endMoveRowsFromUpdate() { endMoveRows(); }

private:
    Keylooms m_rows;
};
