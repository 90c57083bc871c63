#pragma once

// Asks "Are you sure? y/[N] " on standard error until standard input
// answers: true for yes. An answer is a line read as bytes, the same on
// every platform: its first byte decides (y or Y yes; n, N or blank no; any
// other, a NUL or a Ctrl+Z byte too, asks again) and the rest of the line is
// discarded. The end of input (on a Windows console also Ctrl+Z then Enter)
// or a read error is no, the default.
bool ask_yes_no();
