// POSIX ustar archives: the writer of a set of boot records and the reader
// of one, whether kelmo wrote it or a user unpacked and packed it again with
// GNU tar or bsdtar. Pure logic over bytes; the archive's bytes are untrusted
// and nothing is read past their span.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::size_t TAR_BLOCK = 512;
inline constexpr std::size_t TAR_NAME_MAX = 100;
// Eleven octal digits: the most a size or a time field holds.
inline constexpr std::uint64_t TAR_NUMBER_MAX = (std::uint64_t{1} << 33) - 1;

enum class TarAddFault : std::uint8_t {
    none,
    name_empty,
    name_too_long, // more than TAR_NAME_MAX bytes
    name_nul,      // a NUL byte in the name
    too_large,     // more than TAR_NUMBER_MAX bytes
    time_out_of_range,
};

// Appends a regular file (mode 0644, owner 0:0, type '0') to archive: its
// header, data and zero padding to a whole block. archive is unchanged on a
// fault. mtime: seconds since 1970 (UTC).
TarAddFault tar_add(std::vector<std::uint8_t> &archive, std::string_view name,
                    std::span<const std::uint8_t> data, std::uint64_t mtime);

// The two zero blocks that end an archive.
void tar_end(std::vector<std::uint8_t> &archive);

// Why a listing stopped: the first fault met, at the offset of its header.
enum class TarFault : std::uint8_t {
    none,
    truncated, // a header or a member's data runs past the end
    no_end,    // the members end without the two zero blocks
    magic,     // neither "ustar\0" "00" nor GNU's "ustar  \0"
    checksum,  // a header's checksum is not its bytes' sum
    number,    // a number field that is no octal (nor GNU's base-256) number
    name,      // a member without a name
    extension, // a pax header that is not records of "LEN key=value\n", or
               // a pax size that is no number
};

struct TarMember {
    std::string name;        // the pax path, GNU long name or prefix/name
    char type = '0';         // '0' (or '\0' in old archives) a regular file, '5' a directory...
    std::uint64_t size = 0;  // bytes of data that follow the header
    std::uint64_t data = 0;  // offset of the data in the archive
    std::uint64_t mtime = 0; // 0 where the field is negative
    std::uint32_t mode = 0;
};

struct TarListing {
    TarFault fault = TarFault::none;
    std::uint64_t fault_at = 0;     // offset of the header with the fault
    std::vector<TarMember> members; // the members before the fault
};

// Every member of an archive in order. Pax extended ('x') and GNU long-name
// ('L') headers apply to the member after them and are not listed; global
// pax headers ('g') and long link names ('K') are skipped. Data follows the
// header for every type but links, devices, directories and FIFOs.
TarListing tar_list(std::span<const std::uint8_t> archive);

// Whether a member holds file data to read: type '0' or '\0' (or GNU's
// contiguous '7').
bool tar_is_file(const TarMember &member);
