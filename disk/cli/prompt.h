#pragma once

// Asks "Are you sure?" on standard error until standard input answers:
// 1 for yes, 0 for no. A blank answer, the end of input or a read error
// gives the default.
int ask_yes_no(int default_yes);
