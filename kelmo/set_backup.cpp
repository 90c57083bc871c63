// kelmo --backup-all: every boot record of the drive saved to one set file.
#include "actions.h"
#include "set_disk.h"
#include "set_file.h"
#include "set_json.h"

#include "cli/frame.h"
#include "cli/save.h"
#include "mbr/numbers.h"
#include "mbr/ustar.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>

namespace
{

// The time of the save: SOURCE_DATE_EPOCH where it holds a whole number
// of seconds, as reproducible builds set it, else the clock's.
std::uint64_t save_time()
{
    const char *fixed = std::getenv("SOURCE_DATE_EPOCH");
    if (fixed != nullptr && is_whole_decimal(fixed)) {
        Scanned<std::int64_t> seconds =
            scan_decimal(fixed, 0, static_cast<std::int64_t>(TAR_NUMBER_MAX));
        if (seconds.status == ScanStatus::number)
            return static_cast<std::uint64_t>(seconds.value);
    }
    const std::time_t now = std::time(nullptr);
    return now < 0 ? 0 : static_cast<std::uint64_t>(now);
}

SetJson saved_json(const SavedRecord &saved)
{
    SetJson j = place_json(saved.record);
    j["member"] = saved.record.member;
    j["holds"] = saved.holds;
    j["contents"] = saved.contents;
    j["boot_code"] = saved.boot_code;
    j["crc32"] = formatted("%08X", static_cast<unsigned>(saved.crc));
    return j;
}

} // namespace

int backup_all(const Request &request)
{
    BootRecordSet set;
    std::uint64_t saved_bytes = 0;
    auto read = [&](std::vector<std::uint8_t> &archive) {
        DiskRecords disk;
        if (read_drive_records(request, {}, disk) != 0)
            return -1;
        const std::uint64_t now = save_time();
        set.kelmo = KELMO_VERSION;
        set.saved = utc_text(now);
        set.drive = disk.identity;
        set.records = std::move(disk.records);
        for (SavedRecord &saved : set.records)
            saved.crc = crc32_of(saved.bytes);
        archive = set_archive(set, now);
        saved_bytes = archive.size();
        return 0;
    };
    auto result = [&] {
        // One write for them all: a disk of many records says them at once.
        std::string lines;
        for (const SavedRecord &saved : set.records)
            lines += "* Saved: " + saved.record.name + ": " + saved.holds + ".\n";
        std::fputs(lines.c_str(), stderr);
        if (request.json)
            return std::string();
        return formatted("Boot records of drive %02X saved to %s successfully (%d records, %llu "
                         "bytes).\n",
                         static_cast<unsigned>(request.drive), request.file_name.c_str(),
                         static_cast<int>(set.records.size()),
                         static_cast<unsigned long long>(saved_bytes));
    };
    int status = save_file(request.file_name, read, "", result,
                           {.largest_replaced = LARGEST_SECTOR_FILE,
                            .largest_written = SET_LARGEST,
                            .kind = "1 MiB and is no set of boot records",
                            .own_kind = is_set_start,
                            .replace_only = true});
    if (status == 0 && request.json) {
        SetJson records = SetJson::array();
        std::ranges::transform(set.records, std::back_inserter(records), saved_json);
        print_set_document(request, "backup-all",
                           {{"drive", identity_json(set.drive)},
                            {"kelmo", set.kelmo},
                            {"saved", set.saved},
                            {"bytes", saved_bytes},
                            {"records", std::move(records)}});
    }
    return status;
}
