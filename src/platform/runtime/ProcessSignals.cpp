/*
 * Switches how the whole process treats SIGXFSZ; while it is ignored, a write past the file size
 * limit fails with EFBIG instead of ending the process.
 */
#include "platform/runtime/ProcessSignals.h"

#include <csignal>

namespace {

void setDisposition(void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGXFSZ, &action, nullptr);
}

} // namespace

void ignoreFileSizeLimitSignal()
{
    setDisposition(SIG_IGN);
}

void restoreFileSizeLimitSignal()
{
    setDisposition(SIG_DFL);
}
