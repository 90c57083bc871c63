// Win32 interrupts: Ctrl+C, Ctrl+Break and the console's close.
#include "files/interrupts.h"

void hold_interrupts() {}

void release_interrupts() {}

void remove_on_interrupt(std::intptr_t /*directory*/, const char * /*name*/) {}

void forget_on_interrupt() {}
