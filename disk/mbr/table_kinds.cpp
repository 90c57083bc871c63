#include "mbr/table_kinds.h"

#include <array>

// Each defined in its own file under kinds/.
extern const TableFormat MBR_TABLE;
extern const TableFormat EBR_TABLE;
extern const TableFormat GPT_TABLE;
extern const TableFormat BSD_TABLE;
extern const TableFormat SOLARIS_TABLE;
extern const TableFormat UNIXWARE_TABLE;
extern const TableFormat MINIX_TABLE;

namespace
{

// In TableKind's order, which table_format counts on.
constexpr std::array<const TableFormat *, 7> TABLE_KINDS = {
    &MBR_TABLE, &EBR_TABLE, &GPT_TABLE, &BSD_TABLE, &SOLARIS_TABLE, &UNIXWARE_TABLE, &MINIX_TABLE,
};

} // namespace

std::span<const TableFormat *const> table_kinds()
{
    return TABLE_KINDS;
}

const TableFormat &table_format(TableKind kind)
{
    return *TABLE_KINDS.at(static_cast<std::size_t>(kind));
}
