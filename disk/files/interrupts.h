// Interrupts of a run (SIGINT, SIGTERM and SIGHUP; Ctrl+C and the console's
// close on Windows): the platform seam. One implementation per platform
// (posix/interrupts.cpp, win32/interrupts.cpp).
#pragma once

#include "files/native_path.h"

#include <cstdint>

// From hold to release an interrupt waits: a write to a disk that has begun
// is finished, read back and reported, and the run ends by the interrupt
// only afterwards. Holds nest: the outermost release lets them through.
void hold_interrupts();
void release_interrupts();

// The run's own temporary file, removed when an interrupt ends the run while
// it exists: `name` in the directory handle `directory` (POSIX), or the whole
// path (Windows, where `directory` is unused). Only one at a time. Between
// the file's creation and this call interrupts must be held.
void remove_on_interrupt(std::intptr_t directory, const NativePath &name);
void forget_on_interrupt();
