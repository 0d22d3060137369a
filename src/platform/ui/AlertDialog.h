#pragma once

#include "platform/ui/Alert.h"

#include <QDialog>
#include <QPointer>

class QPushButton;

// The dialog of the default alert presenter: the icon on the left; the message in bold,
// the informative text and the accessory on the right; the buttons in a row at the bottom
// right, the first button rightmost and default, a "Cancel" button answering Escape.
class AlertDialog : public QDialog
{
public:
    AlertDialog(Alert &alert, QWidget *parent);

    // The response of the button pressed.
    int response() const { return m_response; }
    // Gives the accessory back to the parent it had (none: the alert owns it), so that it
    // outlives the dialog.
    void releaseAccessory();

protected:
    void reject() override;

private:
    QPointer<QWidget> m_accessory;
    QPointer<QWidget> m_accessoryParent;
    int m_response;
    int m_cancelResponse = -1;
};
