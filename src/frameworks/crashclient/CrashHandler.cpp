/*
 * Catches fatal signals and uncaught C++ termination, and writes one text report into a folder
 * opened beforehand. install() fills the single static State with the file name, header, former
 * handlers and alternate stack. The handlers read it and change only its two atomics. onSignal()
 * and onTerminate() both ask claimReport() first, so just one caller writes, and both then hand
 * over to what was installed before them. A terminate that ends in abort() raises SIGABRT and so
 * passes through onSignal() too, where the report is already marked as done.
 */
#include "frameworks/crashclient/CrashHandler.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <typeinfo>

namespace {
// Signals, SignalNames and State::previous share one index, so a signal added here needs its name
// at the same position below.
constexpr int Signals[] = { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP };
constexpr const char *SignalNames[] = { "SIGSEGV", "SIGBUS", "SIGILL", "SIGFPE", "SIGABRT", "SIGTRAP" };
constexpr size_t SignalCount = sizeof(Signals) / sizeof(Signals[0]);
constexpr size_t AlternateStackSize = 64 * 1024;
constexpr int MaximumFrames = 64;

// Everything the handlers read, made before any crash: they must not allocate.
struct State
{
    int folder = -1; // the reports folder, held open: its path may change meanwhile
    // Zero-terminated for openat(), so the longest name is 255 bytes.
    char name[256];
    char header[1024];
    size_t headerLength = 0;
    // Indexed like Signals; meaningful only while signalsInstalled is true.
    struct sigaction previous[SignalCount];
    bool signalsInstalled = false;
    bool terminateInstalled = false;
    std::terminate_handler previousTerminate = nullptr;
    void *alternateStack = nullptr;
    stack_t previousStack {};
    // 0: no report yet; 1: a thread is writing it; 2: written (or given up).
    std::atomic<int> report { 0 };
    // Kernel id of the thread that claimed the report; 0 until one has.
    std::atomic<pid_t> writer { 0 };
    bool installed = false;
};
State state;

// Writes all of [at, at + left) unless the descriptor fails; async-signal-safe.
void writeAll(int fd, const char *at, size_t left)
{
    while (left) {
        const ssize_t written = ::write(fd, at, left);
        // Interrupted before anything was written: try the same bytes again.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        // A write may take only part: 60 of 100 bytes written leaves 40 for the next round.
        at += written;
        left -= size_t(written);
    }
}

// A line buffer on the handler's stack: no allocation, one write at the end.
class Line
{
public:
    // Text beyond the 2048 bytes is cut off, never written past the buffer. No closing zero is
    // stored, because flush() goes by m_used.
    void text(const char *text)
    {
        while (*text && m_used < sizeof m_buffer)
            m_buffer[m_used++] = *text++;
    }
    void decimal(long long value)
    {
        char digits[24];
        size_t count = 0;
        const bool negative = value < 0;
        // Negating as unsigned keeps the smallest long long defined, where -value would overflow;
        // -5 gives 5.
        unsigned long long magnitude = negative ? 0ull - static_cast<unsigned long long>(value) : value;
        // The digits come out lowest first, so 305 is stored as 5, 0, 3 and copied backwards
        // below. The loop runs at least once, so 0 prints as "0".
        do {
            digits[count++] = char('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude);
        if (negative)
            text("-");
        while (count && m_used < sizeof m_buffer)
            m_buffer[m_used++] = digits[--count];
    }
    // Keeps leading zeros: 5000000 nanoseconds at width 9 becomes "005000000", so the fraction
    // after the point reads correctly. Expects a value that is not negative and a width below 24,
    // which leaves room for the closing zero.
    void padded(long value, int width)
    {
        char digits[24];
        for (int i = width - 1; i >= 0; --i) {
            digits[i] = char('0' + value % 10);
            value /= 10;
        }
        digits[width] = 0;
        text(digits);
    }
    // Writes 16 digits whatever the value: 0x1f becomes 0x000000000000001f.
    void hex(unsigned long long value)
    {
        static const char Digits[] = "0123456789abcdef";
        char digits[17];
        for (int i = 15; i >= 0; --i) {
            digits[i] = Digits[value & 0xF];
            value >>= 4;
        }
        digits[16] = 0;
        text("0x");
        text(digits);
    }
    void flush(int fd)
    {
        writeAll(fd, m_buffer, m_used);
        m_used = 0;
    }

private:
    char m_buffer[2048];
    size_t m_used = 0;
};

const char *signalName(int signal)
{
    for (size_t i = 0; i < SignalCount; ++i) {
        if (Signals[i] == signal)
            return SignalNames[i];
    }
    return "signal";
}

// info is null when called for std::terminate, and exceptionType is null when no exception is
// known; their lines are then left out.
void writeReport(int signal, const siginfo_t *info, const char *reason, const char *exceptionType)
{
    // O_EXCL makes the open fail when the name already exists, so an earlier report is never
    // overwritten; in that case nothing is written at all.
    const int fd = ::openat(state.folder, state.name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    Line line;
    line.flush(fd);
    // Written directly, not through the line buffer. A header without a newline at its end would
    // run into "Time:".
    writeAll(fd, state.header, state.headerLength);
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    line.text("Time: ");
    line.decimal(now.tv_sec);
    line.text(".");
    line.padded(now.tv_nsec, 9);
    line.text("\nSignal: ");
    line.decimal(signal);
    line.text(" ");
    line.text(signalName(signal));
    line.text("\n");
    if (info) {
        line.text("Code: ");
        line.decimal(info->si_code);
        line.text("\nAddress: ");
        line.hex(reinterpret_cast<unsigned long long>(info->si_addr));
        line.text("\n");
    }
    line.text("Reason: ");
    line.text(reason);
    line.text("\n");
    if (exceptionType) {
        line.text("Exception: ");
        line.text(exceptionType);
        line.text("\n");
    }
    line.text("Thread: ");
    line.decimal(long(::syscall(SYS_gettid)));
    line.text("\nFrames:\n");
    // backtrace_symbols_fd() writes straight to the descriptor, so the buffered text must go out
    // first or it would land after the frames.
    line.flush(fd);
    void *frames[MaximumFrames];
    const int count = ::backtrace(frames, MaximumFrames);
    ::backtrace_symbols_fd(frames, count, fd);
    // The last line, by which a complete report can be told from one cut short.
    line.text("End\n");
    line.flush(fd);
    ::close(fd);
}

// True when this thread is to write the report; waits a little for another thread that
// is writing one, so the process does not end under it.
bool claimReport()
{
    const pid_t self = pid_t(::syscall(SYS_gettid));
    int expected = 0;
    // Only one caller can change 0 to 1. For the others, expected now holds the state that was
    // found, 1 or 2.
    if (state.report.compare_exchange_strong(expected, 1)) {
        state.writer.store(self);
        return true;
    }
    // A thread that crashes while writing the report finds its own id here and must not wait for
    // itself. State 2 needs no wait either.
    if (expected == 1 && state.writer.load() != self) {
        // At most 100 pauses of 10 ms, about one second, so a stuck writer cannot hold the process
        // for ever.
        for (int i = 0; i < 100 && state.report.load() == 1; ++i) {
            timespec pause { 0, 10 * 1000 * 1000 };
            ::nanosleep(&pause, nullptr);
        }
    }
    return false;
}

void restoreSignal(int signal)
{
    for (size_t i = 0; i < SignalCount; ++i) {
        if (Signals[i] == signal)
            ::sigaction(signal, &state.previous[i], nullptr);
    }
}

void onSignal(int signal, siginfo_t *info, void *)
{
    const int savedErrno = errno;
    if (claimReport()) {
        writeReport(signal, info, "signal", nullptr);
        state.report.store(2);
    }
    // Must come before raise(), or the signal would arrive here again instead of at the former
    // action.
    restoreSignal(signal);
    // The kernel blocks a signal while its handler runs; without unblocking it, raise() would only
    // leave it pending until this handler returns.
    sigset_t unblock;
    ::sigemptyset(&unblock);
    ::sigaddset(&unblock, signal);
    ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    errno = savedErrno;
    ::raise(signal);
}

[[noreturn]] void onTerminate()
{
    if (claimReport()) {
        // Null when std::terminate was called with no exception being handled.
        const std::type_info *type = abi::__cxa_current_exception_type();
        writeReport(SIGABRT, nullptr, type ? "uncaught exception" : "terminate", type ? type->name() : nullptr);
        state.report.store(2);
    }
    // abort() is reached only when there was no former handler or it returned.
    if (state.previousTerminate)
        state.previousTerminate();
    ::abort();
}

// Needs one byte for the closing zero: 255 bytes fit into 256, 256 do not. An embedded zero is
// refused, as the C string would end there.
bool copy(char *target, size_t size, const QByteArray &source)
{
    if (size_t(source.size()) >= size || source.contains('\0'))
        return false;
    std::memcpy(target, source.constData(), size_t(source.size()));
    target[source.size()] = 0;
    return true;
}
} // namespace

bool CrashHandler::install(
    int folder, const QByteArray &reportName, const QByteArray &header, bool fatalSignals, bool uncaughtExceptions)
{
    // Without this, a second install would save onSignal as its own predecessor, and raising the
    // signal again would never reach the real one.
    uninstall();
    // A name without a slash keeps the report directly inside the folder.
    if (folder < 0 || reportName.contains('/') || !copy(state.name, sizeof state.name, reportName)
        || !copy(state.header, sizeof state.header, header))
        return false;
    state.folder = folder;
    state.headerLength = size_t(header.size());
    // Lets a new installation write its own report after an earlier one was used up.
    state.report.store(0);
    state.writer.store(0);
    // The first backtrace loads the unwinder, which allocates: never in the handler.
    void *warmUp[2];
    ::backtrace(warmUp, 2);

    if (fatalSignals) {
        // A stack overflow leaves no room on the normal stack for a handler, so the signals run on
        // this memory (SA_ONSTACK below).
        void *stack = ::mmap(nullptr, AlternateStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (stack == MAP_FAILED)
            return false;
        stack_t alternate {};
        alternate.ss_sp = stack;
        alternate.ss_size = AlternateStackSize;
        if (::sigaltstack(&alternate, &state.previousStack) != 0) {
            ::munmap(stack, AlternateStackSize);
            return false;
        }
        state.alternateStack = stack;
        struct sigaction action {};
        action.sa_sigaction = onSignal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        ::sigemptyset(&action.sa_mask);
        for (size_t i = 0; i < SignalCount; ++i) {
            if (::sigaction(Signals[i], &action, &state.previous[i]) != 0) {
                // Undoes the signals before i, which were already changed, then the stack, so a
                // failure leaves nothing behind.
                for (size_t j = 0; j < i; ++j)
                    ::sigaction(Signals[j], &state.previous[j], nullptr);
                ::sigaltstack(&state.previousStack, nullptr);
                ::munmap(stack, AlternateStackSize);
                state.alternateStack = nullptr;
                return false;
            }
        }
        state.signalsInstalled = true;
    }
    // Done after the signal setup, which can fail, so no failure path has to put the terminate
    // handler back.
    if (uncaughtExceptions) {
        state.previousTerminate = std::set_terminate(onTerminate);
        state.terminateInstalled = true;
    }
    state.installed = true;
    return true;
}

void CrashHandler::uninstall()
{
    if (!state.installed)
        return;
    if (state.terminateInstalled) {
        std::set_terminate(state.previousTerminate);
        state.terminateInstalled = false;
        state.previousTerminate = nullptr;
    }
    if (state.signalsInstalled) {
        // The actions go back before the stack is unmapped, so none of these signals is still
        // directed to a handler that would run on it.
        for (size_t i = 0; i < SignalCount; ++i)
            ::sigaction(Signals[i], &state.previous[i], nullptr);
        // Only our own stack is taken down; one set up since by someone else stays.
        stack_t current {};
        if (::sigaltstack(nullptr, &current) == 0 && current.ss_sp == state.alternateStack)
            ::sigaltstack(&state.previousStack, nullptr);
        ::munmap(state.alternateStack, AlternateStackSize);
        state.alternateStack = nullptr;
        state.signalsInstalled = false;
    }
    state.installed = false;
}

bool CrashHandler::isInstalled()
{
    return state.installed;
}
