#pragma once

#include "platform/accessibility/AXElement.h"
#include "platform/accessibility/AXError.h"
#include "platform/accessibility/AXValue.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Scheduler.h"

#include <chrono>
#include <functional>
#include <memory>

// Where accessibility elements come from: the four calls a reader of another
// application's menus needs. Every call can fail; a failed call leaves its output alone.
// Calls are made on the main thread.
class AccessibilitySource
{
public:
    // Calls are timed by the scheduler's clock (the main scheduler's when none is given).
    explicit AccessibilitySource(Scheduler *scheduler = nullptr);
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

    // The clock readers measure their limits against and stalled calls wait on.
    const Clock &clock() const { return Scheduler::given(m_scheduler).clock(); }
    Clock::SteadyTime now() const { return clock().steadyNow(); }

    // The process-wide source (tests install theirs with ScopedOverride<AccessibilitySource>).
    static std::shared_ptr<AccessibilitySource> shared();
    // The system source, without a backend for this program's own menu bar until one is
    // installed into it.
    static std::shared_ptr<AccessibilitySource> makeDefaultService();

    static constexpr std::chrono::milliseconds DefaultMessagingTimeout { 6000 };

private:
    // Reads an attribute that must hold an array.
    AXError copyArrayAttribute(const AXElement &element, const QString &attribute, AXValue *value);

    std::chrono::milliseconds m_messagingTimeout = DefaultMessagingTimeout;
    Scheduler *m_scheduler;
};
