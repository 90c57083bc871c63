// Saved-sector files: exactly the 512 bytes of one sector, no header.
// The file is opened before the sector is read, so a file that cannot be
// written is reported before the disk is touched; an existing file keeps its
// contents until the new sector is in hand and written.
#pragma once

#include "sector.h"

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

struct SectorFile {
    std::FILE *stream = nullptr;
    std::string name;
    bool created = false;  // the run made the file, so it goes again if unfilled
    bool in_place = false; // an existing regular file, rewritten from its start
};

// False, with errno telling why, when the file cannot be opened for writing.
bool open_sector_file(const std::string &name, SectorFile &file);

// Writes the sector and closes the file: 0, or -1 with errno telling why. A
// file that the run created and could not fill is removed.
int save_sector_file(SectorFile &file, ConstSectorSpan sector);

// After a failed read: an existing file stays as it was, a created one goes.
void abandon_sector_file(SectorFile &file);

// The whole save of one sector: opens the file, lets read fill the sector
// (0 / -1), saves it. A failed open or save is reported for the file name
// (EXIT_FILE_FAILED); a failed read prints read_error and leaves the file as
// abandon_sector_file does (EXIT_DISK_FAILED). 0 when the file holds the sector.
int pull_sector(const std::string &name, const std::function<int(SectorSpan)> &read,
                const char *read_error);

// True for a name that stands for a file in the current directory on every
// platform: no path separator, drive colon, character that Windows refuses in
// file names or control character, and neither "." nor "..".
bool is_plain_file_name(std::string_view name);
