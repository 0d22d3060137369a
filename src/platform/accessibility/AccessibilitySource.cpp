/*
 * Builds the count and range calls on copyAttributeValue(), so that a backend has to supply just
 * that call and createApplication(). Both read the whole array into a local value first, which
 * leaves the caller's output alone on failure.
 */
#include "platform/accessibility/AccessibilitySource.h"

#include "platform/accessibility/SystemAccessibilitySource.h"

#include "platform/runtime/SharedService.h"

AccessibilitySource::AccessibilitySource(Scheduler *scheduler)
    : m_scheduler(scheduler)
{ }
AccessibilitySource::~AccessibilitySource() = default;

// value must not be null, since its type is read back; a value that is not an array is answered
// with IllegalArgument.
AXError AccessibilitySource::copyArrayAttribute(const AXElement &element, const QString &attribute, AXValue *value)
{
    const AXError error = copyAttributeValue(element, attribute, value);
    if (error != AXError::Success)
        return error;
    return value->asArray() ? AXError::Success : AXError::IllegalArgument;
}

AXError AccessibilitySource::attributeValueCount(const AXElement &element, const QString &attribute, qint64 *count)
{
    AXValue value;
    if (const AXError error = copyArrayAttribute(element, attribute, &value); error != AXError::Success)
        return error;
    if (count)
        *count = value.asArray()->size();
    return AXError::Success;
}

AXError AccessibilitySource::copyAttributeValues(
    const AXElement &element, const QString &attribute, qint64 index, qint64 maxValues, AXValue::Array *values)
{
    if (index < 0 || maxValues < 0)
        return AXError::IllegalArgument;
    AXValue value;
    if (const AXError error = copyArrayAttribute(element, attribute, &value); error != AXError::Success)
        return error;
    const AXValue::Array *array = value.asArray();
    if (index > array->size())
        return AXError::IllegalArgument;
    // With 5 values, index 3 and maxValues 10, this copies min(10, 2) = 2 values. An index equal
    // to the size passes the check above and gives an empty list with Success.
    if (values)
        *values = array->mid(index, qMin<qint64>(maxValues, array->size() - index));
    return AXError::Success;
}

std::shared_ptr<AccessibilitySource> AccessibilitySource::shared()
{
    return SharedService<AccessibilitySource>::instance();
}

std::shared_ptr<AccessibilitySource> AccessibilitySource::makeDefaultService()
{
    return std::make_shared<SystemAccessibilitySource>();
}
