#pragma once

#include <QHash>
#include <QWidget>

class QCheckBox;
class QLabel;

// A small stand-in for the system's privacy settings: one switch per permission for this
// program, remembered per user by the status centre. A switch is disabled when the
// permission cannot be granted at all (its probe fails).
class PermoraPrivacySettingsWindow : public QWidget
{
    Q_OBJECT
public:
    explicit PermoraPrivacySettingsWindow(QWidget *parent = nullptr);

    // Shows the window with the permission's row in front and, when asked, the guidance.
    void showPanel(const QString &identifier, bool guidance);
    void setGuidanceShown(bool shown);
    bool isGuidanceShown() const;
    QCheckBox *switchForIdentifier(const QString &identifier) const { return m_switches.value(identifier); }

    static QString nameForIdentifier(const QString &identifier);

signals:
    void closed();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void refresh();

    QHash<QString, QCheckBox *> m_switches;
    QHash<QString, QLabel *> m_notes;
    QLabel *m_guidance = nullptr;
    QString m_panel;
};
