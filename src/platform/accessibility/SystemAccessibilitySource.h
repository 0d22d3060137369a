#pragma once

#include "platform/accessibility/AccessibilitySource.h"

// The source the program uses: other applications are read from their fixture trees,
// this program itself from its own menu bar once a backend for it is installed (that
// backend needs widgets and lives in its own library).
class SystemAccessibilitySource : public AccessibilitySource
{
public:
    SystemAccessibilitySource();
    explicit SystemAccessibilitySource(std::shared_ptr<AccessibilitySource> otherApplications);
    ~SystemAccessibilitySource() override;

    void setOwnProcessSource(std::shared_ptr<AccessibilitySource> source);
    std::shared_ptr<AccessibilitySource> ownProcessSource() const { return m_ownProcess; }
    std::shared_ptr<AccessibilitySource> otherApplicationsSource() const { return m_otherApplications; }

    AXError createApplication(qint64 processIdentifier, AXElement *application) override;
    AXError copyAttributeValue(const AXElement &element, const QString &attribute, AXValue *value) override;
    AXError attributeValueCount(const AXElement &element, const QString &attribute, qint64 *count) override;
    AXError copyAttributeValues(const AXElement &element, const QString &attribute, qint64 index, qint64 maxValues,
        AXValue::Array *values) override;
    bool isAvailableForOtherApplications() const override;

private:
    AccessibilitySource *backendFor(const AXElement &element) const;

    std::shared_ptr<AccessibilitySource> m_otherApplications;
    std::shared_ptr<AccessibilitySource> m_ownProcess;
};
