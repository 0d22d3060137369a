#pragma once

#include "editor/views/KLXTitleTextFieldCell.h"
#include "editor/views/KLXTitleTextFieldDelegate.h"

#include <QPointer>
#include <QWidget>

class KLXTitleTextFieldEditor;

// The title field of a shortcuts-table row: a menu title or a menu path, shown with "→"
// between the titles. While it edits, the window's shared field editor sits inside it.
class KLXTitleTextField : public QWidget
{
    Q_OBJECT
public:
    explicit KLXTitleTextField(QWidget *parent = nullptr);
    ~KLXTitleTextField() override;

    KLXTitleTextFieldCell &cell() { return m_cell; }

    // The value in stored form; while editing, the editor's text.
    QString stringValue() const;
    void setStringValue(const QString &value);
    QString placeholderText() const { return m_placeholder; }
    void setPlaceholderText(const QString &text);

    // A QObject declaring KLXTitleTextFieldDelegate, held weakly.
    QObject *delegate() const { return m_delegate; }
    void setDelegate(QObject *delegate) { m_delegate = delegate; }
    KLXTitleTextFieldDelegate *titleDelegate() const;

    bool isAutomaticTextCompletionEnabled() const { return m_automaticCompletion; }
    void setAutomaticTextCompletionEnabled(bool enabled) { m_automaticCompletion = enabled; }

    // The table row the field edits (-1: none).
    int row() const { return m_row; }
    void setRow(int row) { m_row = row; }

    // Asks both gates (each is always asked, so exactly one of them can raise its
    // alert), then places the shared editor and selects the text. False when refused.
    bool beginEditing();
    bool isEditing() const;
    KLXTitleTextFieldEditor *currentEditor() const;
    // Ends editing: the text is taken when commit is true, the editor goes back to the
    // window, and the delegate is told. Safe to call more than once.
    void endEditing(bool commit);

Q_SIGNALS:
    // Emitted from endEditing before the delegate is told: listeners take the value.
    void editingWillEnd(bool commit, KLXTextMovement movement);
    // After the delegate was told.
    void editingDidEnd(bool commit, KLXTextMovement movement);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void finish(bool commit, KLXTextMovement movement);
    void detachEditor();

    KLXTitleTextFieldCell m_cell;
    QPointer<QObject> m_delegate;
    QPointer<KLXTitleTextFieldEditor> m_editor;
    QString m_value;
    QString m_placeholder;
    bool m_automaticCompletion = false;
    bool m_ending = false;
    int m_row = -1;
};
