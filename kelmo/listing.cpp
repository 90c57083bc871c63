#include "listing.h"

#include "mbr/mbr.h"
#include "mbr/type_names.h"

#include <cstdio>

namespace
{

void print_entry(ConstSectorSpan mbr, std::uint8_t i)
{
    unsigned system = pt_byte(mbr, i, PT_System);
    // Empty is decided by the system id alone.
    std::printf("%sPartition %d: Active=%02X, System=%u(%02X)\n", system == 0 ? " [*EMPTY] " : "",
                i, static_cast<unsigned>(pt_byte(mbr, i, PT_Active)), system, system);
    const TypeNameEntry &type = type_names[system];
    if (!type.name.empty())
        std::printf("[%-*s] | %s\n", 12, type.name.c_str(), type.description.c_str());
    unsigned start_head = pt_byte(mbr, i, PT_StartHead);
    unsigned start_sector_byte = pt_byte(mbr, i, PT_StartSectorByte);
    unsigned start_cylinder_byte = pt_byte(mbr, i, PT_StartCylinderByte);
    std::printf("\tStartSide=%u(%02X), StartTrack=%u(%02X), StartSector=%u(%02X)\n"
                "\tEndSide=%u, EndTrack=%u, EndSector=%u\n"
                "\tFirst/Total Sector: %lu/%lu\n",
                start_head, start_head, start_sector_byte, start_sector_byte, start_cylinder_byte,
                start_cylinder_byte, static_cast<unsigned>(pt_byte(mbr, i, PT_EndHead)),
                static_cast<unsigned>(pt_byte(mbr, i, PT_EndSectorByte)),
                static_cast<unsigned>(pt_byte(mbr, i, PT_EndCylinderByte)),
                static_cast<unsigned long>(pt_long(mbr, i, PT_FirstSector)),
                static_cast<unsigned long>(pt_long(mbr, i, PT_TotalSector)));
}

} // namespace

void print_partition_table(ConstSectorSpan mbr)
{
    if (!mbr_signature_ok(mbr)) {
        std::fputs("Illegal MBR.\n", stderr);
        return;
    }
    std::fputs("\n\n", stdout);
    for (std::uint8_t i = 0; i < PT_ENTRY_COUNT; ++i)
        print_entry(mbr, i);
}
