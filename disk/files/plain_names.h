// Plain file names: names that stand for a file in the current directory on
// every platform, such as bootpull makes from a partition type's name.
#pragma once

#include <string_view>

// True for a name that stands for a file in the current directory on every
// platform: no path separator, drive colon, character that Windows refuses in
// file names or control character, neither "." nor "..", no device name that
// Windows reserves (CON, NUL, COM1, ... also before a dot), valid UTF-8 and
// at most 255 bytes.
bool is_plain_file_name(std::string_view name);

// True for a path whose last component names a Windows device although an
// extension follows ("NUL.sec", "com1.tar.gz", "con .txt", "dir\LPT1.x"): the
// device takes what is written there and no file holds it. Bare device
// names ("NUL", "CON") are not meant.
bool is_device_name_with_extension(std::string_view path);
