#pragma once

#include <QHash>
#include <QStringList>
#include <QWidget>

class QVBoxLayout;

// Lists permissions with their reason text, their status and a control that guides the
// user to grant each one.
class PermoraViewController : public QWidget
{
    Q_OBJECT
public:
    explicit PermoraViewController(QWidget *parent = nullptr);

    void setRequestedPrivacyCategoryIdentifiers(const QStringList &identifiers);
    QStringList requestedPrivacyCategoryIdentifiers() const { return m_identifiers; }
    void setReasonStrings(const QHash<QString, QString> &reasons);
    QWidget *view() { return this; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();
    void refresh();

    QStringList m_identifiers;
    QHash<QString, QString> m_reasons;
    QVBoxLayout *m_rows = nullptr;
};
