#pragma once

// Asks "Are you sure? y/[N] " on standard error until standard input
// answers: true for yes. A blank answer, the end of input or a read error
// is no, the default.
bool ask_yes_no();
