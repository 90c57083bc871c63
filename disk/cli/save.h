// Saves and what the tools say of them. A sector file holds exactly the
// 512 bytes of one sector, no header. The output is prepared before the
// bytes are read, so a file that cannot be written is reported before the
// disk is touched; an existing file keeps its contents until the new bytes
// are in hand, written and durable (files/output_file.h draws the states).
#pragma once

#include "mbr/sector.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

// An existing regular file longer than this is no sector file: a save of
// one sector leaves it as it is.
inline constexpr std::uint64_t LARGEST_SECTOR_FILE = std::uint64_t{1} << 20;

// What a save may do to the file at its name.
struct SaveRule {
    std::uint64_t largest_replaced = LARGEST_SECTOR_FILE; // a longer file is refused
    std::uint64_t largest_written = 0;                    // the most it writes; 0: largest_replaced
    bool picked_name = false; // the tool chose the name: other bytes it replaces are said
    const char *kind = "a saved sector"; // what the refusal of a longer file calls the save
    // A longer file that this test takes for one of the save's own kind by
    // its first bytes is replaced too (files/output_file.h, OutputLimits).
    bool (*own_kind)(std::span<const std::uint8_t> first_bytes) = nullptr;
    // Only through a new file renamed over the name: where none can be made
    // beside an existing file, the save is refused and the file stays.
    bool replace_only = false;
};

// The whole save of a file: prepares the output, lets read fill the bytes
// (0 / -1; no more than the rule's largest_replaced), saves them and prints
// result_line. A name that cannot be written, that is a disk, a file the
// rule keeps or a file of a disk this run reads (an image, the device map)
// is reported for the name as given (EXIT_FILE_FAILED); a failed read
// prints read_error and leaves every file as it was (EXIT_DISK_FAILED). 0
// when the name holds the bytes. The result line (none when empty) goes to
// standard output, or to standard error when the bytes went there.
int save_file(const std::string &name, const std::function<int(std::vector<std::uint8_t> &)> &read,
              const char *read_error, const std::string &result_line, const SaveRule &rule = {});
// The same with a result line made once the bytes are saved, from what the
// read found.
int save_file(const std::string &name, const std::function<int(std::vector<std::uint8_t> &)> &read,
              const char *read_error, const std::function<std::string()> &result_line,
              const SaveRule &rule);

// The save of one sector, as save_file saves bytes.
int pull_sector(const std::string &name, const std::function<int(SectorSpan)> &read,
                const char *read_error, const std::string &result_line, const SaveRule &rule = {});

// "Sector #N on drive DD saved to NAME successfully (512 bytes).", the
// result line of bootpull and secpull.
std::string sector_saved_line(std::uint64_t sector, std::uint32_t drive_number,
                              const std::string &name);
