#pragma once

// Every program's main calls this first. Past the file-size limit (RLIMIT_FSIZE) the
// system would end the process with SIGXFSZ in the middle of a write, without a message
// and without the clean-up of a failed write; ignored, the write fails with EFBIG and
// takes the ordinary error path.
void ignoreFileSizeLimitSignal();

// Gives a child about to exec the default disposition back, as an ignored signal
// survives exec. Async-signal-safe: for use between fork and exec.
void restoreFileSizeLimitSignal();
