// kelmo -p N: what a partition's boot sector holds, on standard output (as
// JSON with --json).
#include "actions.h"
#include "partition_target.h"
#include "views.h"

#include "cli/boot_records.h"
#include "cli/frame.h"

#include <cstdio>

int show_boot_sector(const Request &request)
{
    // The document names the partition's type, as the listing does.
    if (request.action == Action::json)
        load_type_name_table();
    PartitionTarget target;
    if (int status = read_partition_target(request, target); status != 0)
        return status;
    const NumberedPartition &part = target.part;
    if (int status = read_target_start(request, target); status != 0)
        return status;
    warn_of_boot_copy(target.number, target.start, false);
    if (request.action == Action::json)
        print_boot_sector_json(request.drive, target);
    else
        print_boot_sector_view(request.drive, part, target.start);
    return 0;
}
