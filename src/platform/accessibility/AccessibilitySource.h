#pragma once

#include "platform/accessibility/AXElement.h"
#include "platform/accessibility/AXError.h"
#include "platform/accessibility/AXValue.h"

#include <chrono>
#include <functional>
#include <memory>

// Where accessibility elements come from: the four calls a reader of another
// application's menus needs. Every call can fail; a failed call leaves its output alone.
// Calls are made on the main thread.
class AccessibilitySource
{
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    AccessibilitySource();
    virtual ~AccessibilitySource();
    AccessibilitySource(const AccessibilitySource &) = delete;
    AccessibilitySource &operator=(const AccessibilitySource &) = delete;

    // The application element of a process.
    virtual AXError createApplication(qint64 processIdentifier, AXElement *application) = 0;
    virtual AXError copyAttributeValue(const AXElement &element, const QString &attribute, AXValue *value) = 0;
    // The number of values of an array attribute. By default through copyAttributeValue.
    virtual AXError attributeValueCount(const AXElement &element, const QString &attribute, qint64 *count);
    // At most maxValues values of an array attribute from index on. By default through
    // copyAttributeValue.
    virtual AXError copyAttributeValues(
        const AXElement &element, const QString &attribute, qint64 index, qint64 maxValues, AXValue::Array *values);

    // Whether this source can read the elements of applications other than this one.
    virtual bool isAvailableForOtherApplications() const { return true; }

    // Upper bound of one call: a backend that cannot answer within it answers
    // CannotComplete. Readers lower it to what is left of their own time limit.
    void setMessagingTimeout(std::chrono::milliseconds timeout) { m_messagingTimeout = timeout; }
    std::chrono::milliseconds messagingTimeout() const { return m_messagingTimeout; }

    // The time readers measure their limits against; tests substitute a manual clock.
    std::chrono::steady_clock::time_point now() const;
    void setClock(Clock clock) { m_clock = std::move(clock); }

    // The process-wide source. Until something is installed it is the system source
    // without a backend for this program's own menu bar.
    static std::shared_ptr<AccessibilitySource> shared();
    static void setShared(std::shared_ptr<AccessibilitySource> source);

    static constexpr std::chrono::milliseconds DefaultMessagingTimeout { 6000 };

private:
    // Reads an attribute that must hold an array.
    AXError copyArrayAttribute(const AXElement &element, const QString &attribute, AXValue *value);

    std::chrono::milliseconds m_messagingTimeout = DefaultMessagingTimeout;
    Clock m_clock;
};
