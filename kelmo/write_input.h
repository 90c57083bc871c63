// What kelmo's writes read and say before their question: the file named
// for the write, the drive's sector 0 under the file's bytes for -w and -i,
// and the warning on a file that holds fewer or more bytes than the write
// takes.
#pragma once

#include "actions.h"

#include "mbr/sector.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A write's input file as it was read.
struct WriteFile {
    std::vector<std::uint8_t> bytes; // its leading bytes, as many as were asked for and it holds
    long long length = 0;            // its whole length (see read_write_file)
};

// The one reader of a file named for a write: its first `wanted` bytes and
// its length. A regular file tells its length, as far as `counted_to`
// where that is set; another input (a pipe, a device) is read on to its
// end as far as `counted_to`, or without it counts what was read. A file
// that cannot be opened or read is said ("NAME: reason", EXIT_FILE_FAILED).
int read_write_file(const std::string &name, std::size_t wanted,
                    std::optional<std::uint64_t> counted_to, WriteFile &file);

// What -w and -i read: the file's first 512 bytes over the drive's sector 0.
struct SectorZeroInput {
    Sector mbr{};                    // the file's bytes over the drive's first 512
    std::vector<std::uint8_t> drive; // the drive's whole logical sector 0; empty when unreadable
    long n = 0;                      // how many of mbr's bytes come from the file
    long long length = 0;            // the file's length, as far as 1 MiB
};

// Reads the file (before the drive is touched), then the drive's sector 0.
// Bytes that neither the drive nor the file gave must never reach the
// disk: `covered` is how many leading bytes will be written, and a drive
// that cannot be read is refused ("Cannot read MBR", EXIT_DISK_FAILED)
// where the file gives fewer. 0, or the status with what failed said.
int read_sector_zero_input(const Request &request, std::size_t covered, SectorZeroInput &input);

// The warning on a file that holds fewer bytes than the write takes from it
// (`used`; an empty one writes nothing of its own) or more than 512.
void warn_of_file_length(const Request &request, long long length, std::size_t used);
