#pragma once

#include <QPointer>
#include <QString>

class KLXTitleTextField;
class KLXTitleTextFieldEditor;
class QPainter;
class QPalette;
class QRect;
class QWidget;

// Draws a title field's value and starts its editing: the two gates ask the field's
// delegate, and all title fields of one window share the window's field editor.
class KLXTitleTextFieldCell
{
public:
    // The key under which a window keeps its title field editor.
    static const QString FieldEditorKey;

    // Draws value with every separator shown as "→"; other text as a plain field does.
    static void drawWithFrame(QPainter &painter, const QRect &frame, const QString &value, const QPalette &palette,
        bool selected, const QString &placeholder = QString());

    // Before the field starts editing; false when the field's delegate refuses.
    bool editWithFrame(KLXTitleTextField *field) const;
    // Before the field's text is selected for editing; false when the delegate refuses.
    bool selectWithFrame(KLXTitleTextField *field) const;

    // The field editor of view's window, made on first use and kept by the window.
    KLXTitleTextFieldEditor *fieldEditorForView(QWidget *view);
    KLXTitleTextFieldEditor *customFieldEditor() const;
    void setCustomFieldEditor(KLXTitleTextFieldEditor *editor);

private:
    QPointer<QObject> m_customFieldEditor; // a KLXTitleTextFieldEditor
};
