#include "platform/accessibility/AccessibilitySource.h"

#include "platform/accessibility/SystemAccessibilitySource.h"

#include <mutex>

namespace {
std::mutex sharedMutex;
std::shared_ptr<AccessibilitySource> &sharedSource()
{
    static std::shared_ptr<AccessibilitySource> source;
    return source;
}
} // namespace

AccessibilitySource::AccessibilitySource() = default;
AccessibilitySource::~AccessibilitySource() = default;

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
    if (values)
        *values = array->mid(index, qMin<qint64>(maxValues, array->size() - index));
    return AXError::Success;
}

std::chrono::steady_clock::time_point AccessibilitySource::now() const
{
    return m_clock ? m_clock() : std::chrono::steady_clock::now();
}

std::shared_ptr<AccessibilitySource> AccessibilitySource::shared()
{
    std::lock_guard lock(sharedMutex);
    auto &source = sharedSource();
    if (!source)
        source = std::make_shared<SystemAccessibilitySource>();
    return source;
}

void AccessibilitySource::setShared(std::shared_ptr<AccessibilitySource> source)
{
    std::lock_guard lock(sharedMutex);
    sharedSource() = std::move(source);
}
