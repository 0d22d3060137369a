/*
 * Chooses between two backends and forwards accessibility calls to one of them.
 * createApplication() picks by process id; elements carry their owner, and later calls on them go
 * through backendFor(), which leads back to the backend that made them. This object's messaging
 * timeout is copied to the backend before a call on a process or element is forwarded, so a
 * changed timeout takes effect with the next call.
 */
#include "platform/accessibility/SystemAccessibilitySource.h"

#include "platform/accessibility/FixtureAccessibilitySource.h"

#include <QCoreApplication>

SystemAccessibilitySource::SystemAccessibilitySource()
    : SystemAccessibilitySource(std::make_shared<FixtureAccessibilitySource>())
{ }

SystemAccessibilitySource::SystemAccessibilitySource(std::shared_ptr<AccessibilitySource> otherApplications)
    : m_otherApplications(std::move(otherApplications))
{ }

SystemAccessibilitySource::~SystemAccessibilitySource() = default;

// Null takes the backend away again. Elements of the previous one are refused from then on,
// because backendFor() no longer knows their owner.
void SystemAccessibilitySource::setOwnProcessSource(std::shared_ptr<AccessibilitySource> source)
{
    m_ownProcess = std::move(source);
}

AXError SystemAccessibilitySource::createApplication(qint64 processIdentifier, AXElement *application)
{
    // Without an own-process backend, this program's id goes to the other backend like a foreign
    // one.
    AccessibilitySource *backend = processIdentifier == QCoreApplication::applicationPid() && m_ownProcess
        ? m_ownProcess.get()
        : m_otherApplications.get();
    if (!backend)
        return AXError::APIDisabled;
    backend->setMessagingTimeout(messagingTimeout());
    return backend->createApplication(processIdentifier, application);
}

AccessibilitySource *SystemAccessibilitySource::backendFor(const AXElement &element) const
{
    // The owner is compared before it is used: an element without an owner, or from a source not
    // installed here, yields null, and the callers answer IllegalArgument.
    AccessibilitySource *owner = element.owner();
    if (owner && (owner == m_ownProcess.get() || owner == m_otherApplications.get())) {
        owner->setMessagingTimeout(messagingTimeout());
        return owner;
    }
    return nullptr;
}

AXError SystemAccessibilitySource::copyAttributeValue(
    const AXElement &element, const QString &attribute, AXValue *value)
{
    AccessibilitySource *backend = backendFor(element);
    return backend ? backend->copyAttributeValue(element, attribute, value) : AXError::IllegalArgument;
}

AXError SystemAccessibilitySource::attributeValueCount(
    const AXElement &element, const QString &attribute, qint64 *count)
{
    AccessibilitySource *backend = backendFor(element);
    return backend ? backend->attributeValueCount(element, attribute, count) : AXError::IllegalArgument;
}

AXError SystemAccessibilitySource::copyAttributeValues(
    const AXElement &element, const QString &attribute, qint64 index, qint64 maxValues, AXValue::Array *values)
{
    AccessibilitySource *backend = backendFor(element);
    return backend ? backend->copyAttributeValues(element, attribute, index, maxValues, values)
                   : AXError::IllegalArgument;
}

bool SystemAccessibilitySource::isAvailableForOtherApplications() const
{
    return m_otherApplications && m_otherApplications->isAvailableForOtherApplications();
}
