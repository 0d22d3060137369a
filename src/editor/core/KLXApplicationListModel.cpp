/*
 * Presents the application records to views as a flat list. setApplications is the one way rows
 * change: it lets klxUpdateRowsByIdentity edit m_rows between the matching begin and end signals,
 * and the other methods read from the result. The records are shared and must not be null, because
 * data() and flags() dereference them.
 */
#include "editor/core/KLXApplicationListModel.h"

#include "editor/core/KLXIdentityListUpdate.h"

KLXApplicationListModel::KLXApplicationListModel(QObject *parent)
    : QAbstractListModel(parent)
{ }

void KLXApplicationListModel::setApplications(const Applications &applications)
{
    // Compares pointers only, so a kept record with a new name or icon causes no signal here; the
    // dataChanged over all rows covers that.
    klxUpdateRowsByIdentity(*this, m_rows, applications);
    // Names and icons of kept records may have been refreshed.
    if (!m_rows.isEmpty())
        emit dataChanged(index(0), index(int(m_rows.size()) - 1));
}

KLXApplicationListModel::Pointer KLXApplicationListModel::applicationAtRow(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_rows.at(row) : Pointer();
}

int KLXApplicationListModel::rowOfApplication(const KLXAplication *application) const
{
    // Compares addresses: an equal application held in another record is not found.
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).get() == application)
            return int(i);
    }
    return -1;
}

int KLXApplicationListModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a row of this list, and rows have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant KLXApplicationListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Pointer &application = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return application->localizedName();
    case Qt::DecorationRole: {
        const QIcon icon = application->icon();
        // An empty variant, not a null icon, tells the view that there is no decoration.
        return icon.isNull() ? QVariant() : QVariant(icon);
    }
    case ApplicationRole:
        return QVariant::fromValue(application);
    case BundleIdentifierRole:
        return application->bundleIdentifier();
    case IsSeparatorRole:
        // Both tests are needed, since All Applications has no identifier either but does have a
        // name.
        return application->bundleIdentifier().isNull() && application->localizedName().isNull();
    case IsSelectableRole:
        return !application->localizedName().isNull();
    default:
        return {};
    }
}

Qt::ItemFlags KLXApplicationListModel::flags(const QModelIndex &index) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return Qt::NoItemFlags;
    // The separator row has no name and cannot be chosen.
    if (m_rows.at(index.row())->localizedName().isNull())
        return Qt::ItemNeverHasChildren;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

QHash<int, QByteArray> KLXApplicationListModel::roleNames() const
{
    // Starting from the inherited names keeps the standard roles available by name.
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(ApplicationRole, "application");
    names.insert(BundleIdentifierRole, "bundleIdentifier");
    names.insert(IsSeparatorRole, "isSeparator");
    names.insert(IsSelectableRole, "isSelectable");
    return names;
}
