// Saved-sector files: exactly the 512 bytes of one sector, no header.
// The output is prepared before the sector is read, so a file that cannot be
// written is reported before the disk is touched; an existing file keeps its
// contents until the new sector is in hand, written and durable.
#pragma once

#include "mbr/sector.h"

#include <cstdint>
#include <functional>
#include <string>

// The whole save of one sector: prepares the output, lets read fill the
// sector (0 / -1), saves it and prints result_line. A name that cannot be
// written, that is a disk or that is a file of a disk this run reads (an
// image, the device map) is reported for the name as given (EXIT_FILE_FAILED);
// a failed read prints read_error and leaves every file as it was
// (EXIT_DISK_FAILED). 0 when the name holds the sector. The result line goes
// to standard output, or to standard error when the sector went there.
int pull_sector(const std::string &name, const std::function<int(SectorSpan)> &read,
                const char *read_error, const std::string &result_line);

// "Sector #N on drive DD saved to NAME successfully (512 bytes).", the
// result line of bootpull and secpull.
std::string sector_saved_line(std::uint64_t sector, std::uint32_t drive_value,
                              const std::string &name);
