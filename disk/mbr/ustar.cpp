#include "mbr/ustar.h"

#include "mbr/byte_match.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <numeric>
#include <optional>

namespace
{

struct Field {
    std::size_t at;
    std::size_t size;
};
constexpr Field NAME{0, 100};
constexpr Field MODE{100, 8};
constexpr Field UID{108, 8};
constexpr Field GID{116, 8};
constexpr Field SIZE{124, 12};
constexpr Field MTIME{136, 12};
constexpr Field CHECKSUM{148, 8};
constexpr std::size_t TYPE = 156;
constexpr std::size_t MAGIC = 257;
constexpr Field DEVMAJOR{329, 8};
constexpr Field DEVMINOR{337, 8};
constexpr Field PREFIX{345, 155};

constexpr std::string_view POSIX_MAGIC{"ustar\0"
                                       "00",
                                       8};
constexpr std::string_view GNU_MAGIC{"ustar  \0", 8};

using Block = std::span<const std::uint8_t>;

void put_octal(std::span<std::uint8_t> header, Field f, std::uint64_t value)
{
    // size - 1 digits and a NUL, as POSIX writes every number field.
    char text[16];
    std::snprintf(text, sizeof text, "%0*llo", static_cast<int>(f.size - 1),
                  static_cast<unsigned long long>(value));
    std::copy_n(text, f.size - 1, header.begin() + static_cast<std::ptrdiff_t>(f.at));
    header[f.at + f.size - 1] = 0;
}

// A number field: octal digits after optional blanks, ended by NUL or blank
// (or by the field's end), then only NULs and blanks; or GNU's base-256 form,
// its first byte 0x80 (0xFF: a negative number, given as nullopt with
// negative set).
std::optional<std::uint64_t> number(Block header, Field f, bool &negative)
{
    const Block b = header.subspan(f.at, f.size);
    negative = false;
    if ((b[0] & 0x80) != 0) {
        if (b[0] == 0xFF) {
            negative = true;
            return std::nullopt;
        }
        if (b[0] != 0x80)
            return std::nullopt;
        std::uint64_t value = 0;
        for (std::size_t i = 1; i < b.size(); ++i) {
            if (value >> 56 != 0)
                return std::nullopt;
            value = value << 8 | b[i];
        }
        return value;
    }
    std::size_t i = 0;
    while (i < b.size() && b[i] == ' ')
        ++i;
    std::uint64_t value = 0;
    for (; i < b.size() && b[i] >= '0' && b[i] <= '7'; ++i) {
        if (value >> 60 != 0)
            return std::nullopt;
        value = value << 3 | static_cast<std::uint64_t>(b[i] - '0');
    }
    for (; i < b.size(); ++i)
        if (b[i] != 0 && b[i] != ' ')
            return std::nullopt;
    return value;
}

std::optional<std::uint64_t> number(Block header, Field f)
{
    bool negative = false;
    return number(header, f, negative);
}

std::string text_field(Block header, Field f)
{
    const auto first = header.begin() + static_cast<std::ptrdiff_t>(f.at);
    return {first, std::find(first, first + static_cast<std::ptrdiff_t>(f.size), 0)};
}

// The checksum field counts as eight blanks. Old tars summed signed bytes;
// GNU tar and bsdtar take either sum, and so does this reader.
bool checksum_ok(Block header, std::uint64_t stored)
{
    std::uint64_t sum = 0;
    std::int64_t signed_sum = 0;
    for (std::size_t i = 0; i < TAR_BLOCK; ++i) {
        const bool in_field = i >= CHECKSUM.at && i < CHECKSUM.at + CHECKSUM.size;
        const std::uint8_t b = in_field ? ' ' : header[i];
        sum += b;
        signed_sum += static_cast<std::int8_t>(b);
    }
    return stored == sum || static_cast<std::int64_t>(stored) == signed_sum;
}

bool has_data(char type)
{
    return type < '1' || type > '6';
}

// The records of a pax extended header; path and size are taken.
// A pax header's size for the next member, as a plain pair: GCC warns
// of an optional one that it is maybe read unset.
struct PaxSize {
    bool given = false;
    std::uint64_t value = 0;
};

bool read_pax(Block data, std::optional<std::string> &path, PaxSize &size)
{
    std::size_t at = 0;
    while (at < data.size()) {
        // Trailing NULs pad some writers' last block.
        if (all_zero(data.subspan(at)))
            return true;
        std::size_t length = 0;
        std::size_t i = at;
        for (; i < data.size() && data[i] >= '0' && data[i] <= '9'; ++i) {
            length = length * 10 + (data[i] - '0');
            if (length > data.size())
                return false;
        }
        if (i == at || i >= data.size() || data[i] != ' ' || length > data.size() - at ||
            length < i - at + 3 || data[at + length - 1] != '\n')
            return false;
        const std::string record(data.begin() + static_cast<std::ptrdiff_t>(i + 1),
                                 data.begin() + static_cast<std::ptrdiff_t>(at + length - 1));
        const std::size_t equals = record.find('=');
        if (equals == std::string::npos)
            return false;
        const std::string key = record.substr(0, equals);
        const std::string value = record.substr(equals + 1);
        if (key == "path") {
            path = value;
        } else if (key == "size") {
            if (value.empty() || value.size() > 19 ||
                !std::all_of(value.begin(), value.end(),
                             [](char c) { return c >= '0' && c <= '9'; }))
                return false;
            size.given = true;
            size.value = std::accumulate(value.begin(), value.end(), std::uint64_t{0},
                                         [](std::uint64_t n, char c) {
                                             return n * 10 + static_cast<std::uint64_t>(c - '0');
                                         });
        }
        at += length;
    }
    return true;
}

} // namespace

TarAddFault tar_add(std::vector<std::uint8_t> &archive, std::string_view name,
                    std::span<const std::uint8_t> data, std::uint64_t mtime)
{
    if (name.empty())
        return TarAddFault::name_empty;
    if (name.size() > TAR_NAME_MAX)
        return TarAddFault::name_too_long;
    if (name.find('\0') != std::string_view::npos)
        return TarAddFault::name_nul;
    if (data.size() > TAR_NUMBER_MAX)
        return TarAddFault::too_large;
    if (mtime > TAR_NUMBER_MAX)
        return TarAddFault::time_out_of_range;

    std::uint8_t header[TAR_BLOCK] = {};
    std::copy(name.begin(), name.end(), header);
    put_octal(header, MODE, 0644);
    put_octal(header, UID, 0);
    put_octal(header, GID, 0);
    put_octal(header, SIZE, data.size());
    put_octal(header, MTIME, mtime);
    header[TYPE] = '0';
    std::copy(POSIX_MAGIC.begin(), POSIX_MAGIC.end(), header + MAGIC);
    put_octal(header, DEVMAJOR, 0);
    put_octal(header, DEVMINOR, 0);
    std::fill_n(header + CHECKSUM.at, CHECKSUM.size, ' ');
    const unsigned sum = std::accumulate(std::begin(header), std::end(header), 0u);
    // Six digits, a NUL and a blank, as the historical tars wrote it.
    std::snprintf(reinterpret_cast<char *>(header + CHECKSUM.at), 7, "%06o", sum);
    header[CHECKSUM.at + 6] = 0;
    header[CHECKSUM.at + 7] = ' ';

    archive.insert(archive.end(), header, header + TAR_BLOCK);
    archive.insert(archive.end(), data.begin(), data.end());
    archive.resize(archive.size() + (TAR_BLOCK - data.size() % TAR_BLOCK) % TAR_BLOCK, 0);
    return TarAddFault::none;
}

void tar_end(std::vector<std::uint8_t> &archive)
{
    archive.resize(archive.size() + 2 * TAR_BLOCK, 0);
}

TarListing tar_list(std::span<const std::uint8_t> archive)
{
    TarListing listing;
    std::optional<std::string> next_name;
    PaxSize next_size;
    std::uint64_t at = 0;
    const auto fail = [&](TarFault fault) {
        listing.fault = fault;
        listing.fault_at = at;
        return listing;
    };
    for (;;) {
        if (archive.size() - at < TAR_BLOCK)
            return fail(at == archive.size() ? TarFault::no_end : TarFault::truncated);
        const Block header = archive.subspan(static_cast<std::size_t>(at), TAR_BLOCK);
        if (all_zero(header)) {
            const std::uint64_t second = at + TAR_BLOCK;
            if (next_name || next_size.given || archive.size() - second < TAR_BLOCK ||
                !all_zero(archive.subspan(static_cast<std::size_t>(second), TAR_BLOCK)))
                return fail(TarFault::no_end);
            return listing;
        }
        if (!bytes_at(header, MAGIC, POSIX_MAGIC) && !bytes_at(header, MAGIC, GNU_MAGIC))
            return fail(TarFault::magic);
        const std::optional<std::uint64_t> checksum = number(header, CHECKSUM);
        if (!checksum)
            return fail(TarFault::number);
        if (!checksum_ok(header, *checksum))
            return fail(TarFault::checksum);
        bool negative_time = false;
        const std::optional<std::uint64_t> mode = number(header, MODE);
        const std::optional<std::uint64_t> size = number(header, SIZE);
        const std::optional<std::uint64_t> mtime = number(header, MTIME, negative_time);
        if (!mode || !size || (!mtime && !negative_time) || !number(header, UID) ||
            !number(header, GID))
            return fail(TarFault::number);

        const char type = static_cast<char>(header[TYPE]);
        TarMember member;
        member.type = type;
        member.mode = static_cast<std::uint32_t>(*mode & 07777);
        member.mtime = mtime.value_or(0);
        member.size = has_data(type) ? (next_size.given ? next_size.value : *size) : 0;
        member.data = at + TAR_BLOCK;
        if (member.size > archive.size() - member.data)
            return fail(TarFault::truncated);
        const Block data = archive.subspan(static_cast<std::size_t>(member.data),
                                           static_cast<std::size_t>(member.size));
        // The last block of data may lack its padding where the archive ends.
        const std::uint64_t padded = (member.size + TAR_BLOCK - 1) / TAR_BLOCK * TAR_BLOCK;
        const std::uint64_t next = member.data + std::min(padded, archive.size() - member.data);

        if (type == 'x' || type == 'g' || type == 'L' || type == 'K') {
            if (type == 'x' && !read_pax(data, next_name, next_size))
                return fail(TarFault::extension);
            if (type == 'L')
                next_name = std::string(data.begin(), std::find(data.begin(), data.end(), 0));
        } else {
            if (next_name) {
                member.name = *next_name;
            } else {
                member.name = text_field(header, NAME);
                const std::string prefix = text_field(header, PREFIX);
                if (bytes_at(header, MAGIC, POSIX_MAGIC) && !prefix.empty())
                    member.name = prefix + "/" + member.name;
            }
            if (member.name.empty())
                return fail(TarFault::name);
            next_name.reset();
            next_size = {};
            listing.members.push_back(std::move(member));
        }
        at = next;
    }
}

bool tar_is_file(const TarMember &member)
{
    return member.type == '0' || member.type == '\0' || member.type == '7';
}
