// The device map: a file that says which device or image file stands behind
// each BIOS drive number. While a map is in use, only the drives it lists exist.
#pragma once

#include "files/file_id.h"
#include "mbr/sector.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct MappedDrive {
    std::string path;              // relative paths are taken from the map's directory
    std::uint32_t sector_size = 0; // 0 when the line gives none
    bool named = false;            // named on the command line (--disk), not by a map file
};

struct MapError {
    int line = 0; // 0 when the map itself cannot be read
    std::string what;
};

// Reads the map once: nothing when it is taken, else the line and what is
// wrong (the map is then not in use).
std::optional<MapError> load_device_map(const char *name);

// Takes the map's text as if read from the file `name`. Exposed for the tests.
std::optional<MapError> parse_device_map(const char *name, std::string_view text);

// One disk named on the command line: as a one-line map it makes path the
// only drive of the run, behind `drive`, with sector_size declared (0: none).
// In the test-device build an absolute path lies under the device root.
void use_disk(DriveNo drive, const std::string &path, std::uint32_t sector_size);

bool device_map_in_use();

// The map file itself, as it was read.
FileId device_map_file();

// The map's line for a drive; nullptr when the map does not list it.
const MappedDrive *mapped_drive(DriveNo drive);
