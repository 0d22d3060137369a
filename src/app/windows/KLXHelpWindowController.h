#pragma once

#include "app/windows/KLXWindowController.h"

#include <QWidget>

class QTextBrowser;

// The help window: the bundle's help text, read-only. Without a help text it opens empty.
class KLXHelpWindowController : public QWidget, public KLXWindowController
{
    Q_OBJECT
public:
    explicit KLXHelpWindowController(QWidget *parent = nullptr);

    QTextBrowser *textView() const { return m_textView; }
    void setTextView(QTextBrowser *textView) { m_textView = textView; }

protected:
    void windowDidLoad() override;
    QWidget *windowWidget() override { return this; }

private:
    QTextBrowser *m_textView = nullptr; // a child, owned by the window
};
