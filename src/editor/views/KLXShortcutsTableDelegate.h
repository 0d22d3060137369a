#pragma once

#include <QAbstractItemView>
#include <QPointer>
#include <QStyledItemDelegate>

#include <memory>

class KLXKeyloom;
class KLXShortcutsTableDelegate;
class KLXShortcutsViewTableCellView;
class KLXWarningView;

// What the shortcuts table asks its controller.
class KLXShortcutsTableClient
{
public:
    virtual ~KLXShortcutsTableClient() = default;
    // The row object at an index of the arranged rows, or null.
    virtual std::shared_ptr<KLXKeyloom> itemAtRow(int row) const = 0;
    // The editing view of a column ("title" or "shortcut") for a row, made with
    // makeViewWithIdentifier and prepared; null: the row is not edited.
    virtual QWidget *tableViewViewForTableColumnRow(
        KLXShortcutsTableDelegate *table, const QString &identifier, int row, QWidget *parent) = 0;
};

// Paints every row of the shortcuts table (title with "→" between path components, a
// warning sign, the recorder's look) and opens the real editor, a title field or a
// recorder, on the edited row only: thousands of rows cost no widgets.
class KLXShortcutsTableDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    static inline const QString TitleColumn = QStringLiteral("title");
    static inline const QString ShortcutColumn = QStringLiteral("shortcut");

    explicit KLXShortcutsTableDelegate(QAbstractItemView *view, KLXShortcutsTableClient *client);
    ~KLXShortcutsTableDelegate() override;

    QAbstractItemView *view() const { return m_view; }
    static QString identifierForColumn(int column);
    static int columnWithIdentifier(const QString &identifier);

    // A new view of the column's kind (KLXTitleTextField, KLXShortcutsViewTableCellView).
    QWidget *makeViewWithIdentifier(const QString &identifier, QWidget *parent) const;
    // The editing view open at a column and row, without making one.
    QWidget *existingViewAtColumnRow(int column, int row) const;
    // The row of an editing view of this table, or -1.
    int rowForView(const QWidget *view) const;

    // The warning sign of a row, in view coordinates.
    QRect warningRectForRow(int row) const;
    KLXWarningView *warningView() const { return m_warningView; }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void destroyEditor(QWidget *editor, const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    static constexpr int RowHeight = 28;
    // The title column never gets narrower than this.
    static constexpr int MinimumTitleColumnWidth = 200;
    // Wide enough for the widest combination ("⌃⌥⇧⌘ F12") with its clear button, and
    // for the recorder's placeholders.
    static int shortcutColumnWidth(const QFontMetrics &metrics);

protected:
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
        const QModelIndex &index) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void updateWarningView(const QPoint &position);
    // A click on the warning button is a click on its row.
    bool forwardWarningViewMouseEvent(QMouseEvent *event);

    QPointer<QAbstractItemView> m_view;
    KLXShortcutsTableClient *m_client;
    KLXWarningView *m_warningView;
    int m_warningRow = -1;
};
