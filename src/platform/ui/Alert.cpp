/*
 * Builds alerts and hands them to the shared AlertPresenter, whose default shows each one in an
 * AlertDialog. While the dialog is up the alert's accessory is its child, and releaseAccessory()
 * hands it back before the caller gets the response. Modal alerts answer through the return value,
 * sheets through a completion run from the dialog's finished signal. Both paths raise and lower
 * m_presenting, which isPresenting() reads.
 */
#include "platform/ui/Alert.h"

#include "platform/bundle/Localized.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/runtime/SharedService.h"
#include "platform/ui/ApplicationNotifications.h"
#include "platform/ui/AlertDialog.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

Alert::~Alert()
{
    // An accessory the presenter handed back has no parent; one still inside a dialog
    // belongs to that dialog.
    if (m_accessory && !m_accessory->parent())
        delete m_accessory.data();
}

std::unique_ptr<Alert> Alert::alertWithError(const Error &error)
{
    auto alert = std::make_unique<Alert>();
    alert->setAlertStyle(Style::Critical);
    alert->setMessageText(error.localizedDescription());
    alert->setInformativeText(error.localizedRecoverySuggestion());
    alert->addButtonWithTitle(KLLocalized(QStringLiteral("OK")));
    return alert;
}

int Alert::addButtonWithTitle(const QString &title)
{
    m_buttons.append(title);
    // The size already counts the new button: the third one added gives 1000 + 3 - 1 = 1002.
    return FirstButtonReturn + int(m_buttons.size()) - 1;
}

void Alert::setAccessoryView(QWidget *view)
{
    // Setting the same view again must stop here: the lines below could delete it and then store a
    // dangling pointer.
    if (m_accessory == view)
        return;
    if (m_accessory && !m_accessory->parent())
        delete m_accessory.data();
    m_accessory = view;
}

int Alert::runModal()
{
    return AlertPresenter::shared().runModal(*this);
}

void Alert::beginSheetModalForWindow(QWidget *window, Completion completion)
{
    AlertPresenter::shared().beginSheet(*this, window, std::move(completion));
}

void Alert::beginSheet(std::shared_ptr<Alert> alert, QWidget *window, Completion completion)
{
    Alert &ref = *alert;
    // The lambda holds a copy of alert, so the object lives as long as the presenter keeps the
    // completion, and the caller may drop its own pointer at once.
    AlertPresenter::shared().beginSheet(ref, window, [alert, completion = std::move(completion)](int response) {
        if (completion)
            completion(response);
    });
}

namespace {

class DialogAlertPresenter : public AlertPresenter
{
public:
    int runModal(Alert &alert) override
    {
        AlertDialog dialog(alert, nullptr);
        dialog.setWindowModality(Qt::ApplicationModal);
        ++m_presenting;
        dialog.exec();
        const int response = dialog.response();
        --m_presenting;
        // Without this the accessory, still a child, would be deleted with the dialog at the end
        // of the scope.
        dialog.releaseAccessory();
        return response;
    }

    void beginSheet(Alert &alert, QWidget *window, Alert::Completion completion) override
    {
        auto *dialog = new AlertDialog(alert, window ? window->window() : nullptr);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
        ++m_presenting;
        // The count falls and the accessory goes back before the completion runs, so the
        // completion can read the accessory's state or show it in another alert.
        QObject::connect(dialog, &QDialog::finished, dialog, [this, dialog, completion = std::move(completion)](int) {
            --m_presenting;
            dialog->releaseAccessory();
            const int response = dialog->response();
            if (completion)
                completion(response);
        });
        if (window)
            NotificationCenter::defaultCenter().post(ApplicationNotifications::WindowWillBeginSheetNotification, window->window());
        dialog->open();
    }

    void beep() override { QApplication::beep(); }
    bool isPresenting() const override { return m_presenting > 0; }

private:
    int m_presenting = 0;
};

} // namespace

AlertPresenter &AlertPresenter::shared()
{
    return SharedService<AlertPresenter>::get();
}

std::shared_ptr<AlertPresenter> AlertPresenter::makeDefaultService()
{
    return std::make_shared<DialogAlertPresenter>();
}

void beep()
{
    AlertPresenter::shared().beep();
}
