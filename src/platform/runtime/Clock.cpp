/*
 * Backs the clock interface with the Qt and standard library clocks, through one shared instance
 * that holds no state.
 */
#include "platform/runtime/Clock.h"

#include <thread>

namespace {
class SystemClock : public Clock
{
public:
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
    SteadyTime steadyNow() const override { return std::chrono::steady_clock::now(); }
    void sleepFor(std::chrono::milliseconds duration) const override
    {
        if (duration.count() > 0)
            std::this_thread::sleep_for(duration);
    }
};
} // namespace

const Clock &Clock::system()
{
    // Built on first use, which the language makes thread-safe.
    static const SystemClock clock;
    return clock;
}
