// The set file: its manifest and archive, written and read back.
#include "set_file.h"
#include "json_writer.h"
#include "set_json.h"

#include "cli/frame.h"
#include "mbr/mbr.h"
#include "mbr/ustar.h"

#include <nlohmann/json.hpp>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <numeric>
#include <string_view>

namespace
{

using Json = SetJson;

constexpr RecordKind EVERY_KIND[] = {
    RecordKind::mbr, RecordKind::ebr,       RecordKind::gpt_primary, RecordKind::gpt_backup,
    RecordKind::gap, RecordKind::bios_boot, RecordKind::boot_code,   RecordKind::boot_copy,
};

// The hexadecimal text of a 32-bit number, eight digits.
std::optional<std::uint32_t> hex32(const Json &j)
{
    if (!j.is_string())
        return std::nullopt;
    const std::string text = j.get<std::string>();
    if (text.size() != 8 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(c) != 0; }))
        return std::nullopt;
    return static_cast<std::uint32_t>(std::stoul(text, nullptr, 16));
}

// Reads the manifest's keys; the key that is missing or of another type
// in `missing`.
struct ManifestReader {
    std::string missing;

    const Json *key(const Json &object, const char *name, bool (Json::*is)() const noexcept)
    {
        if (!missing.empty())
            return nullptr;
        auto found = object.is_object() ? object.find(name) : object.end();
        if (found == object.end() || !((*found).*is)()) {
            missing = name;
            return nullptr;
        }
        return &*found;
    }
    std::string text(const Json &object, const char *name)
    {
        const Json *j = key(object, name, &Json::is_string);
        return j ? j->get<std::string>() : std::string();
    }
    std::uint64_t number(const Json &object, const char *name)
    {
        const Json *j = key(object, name, &Json::is_number_unsigned);
        return j ? j->get<std::uint64_t>() : 0;
    }
    std::uint32_t hex(const Json &object, const char *name)
    {
        const Json *j = key(object, name, &Json::is_string);
        std::optional<std::uint32_t> value = j ? hex32(*j) : std::nullopt;
        if (j && !value)
            missing = name;
        return value.value_or(0);
    }
};

bool read_identity(ManifestReader &m, const Json &j, SetIdentity &d)
{
    d.number = static_cast<std::uint32_t>(m.number(j, "number"));
    d.path = m.text(j, "path");
    d.bytes = m.number(j, "size");
    d.sector_size = static_cast<std::uint32_t>(m.number(j, "sector_size"));
    d.sectors = m.number(j, "sectors");
    d.disk_signature = m.hex(j, "disk_signature");
    d.table = m.text(j, "table");
    if (!m.missing.empty())
        return false;
    if (!is_valid_sector_size(d.sector_size)) {
        m.missing = "sector_size";
        return false;
    }
    const Json *guid = j.contains("disk_guid") ? &j["disk_guid"] : nullptr;
    if (guid && guid->is_string())
        d.disk_guid = parse_guid(guid->get<std::string>());
    if (!guid || (!guid->is_null() && !d.disk_guid)) {
        m.missing = "disk_guid";
        return false;
    }
    return true;
}

bool read_record(ManifestReader &m, const Json &j, SavedRecord &saved)
{
    SetRecord &r = saved.record;
    r.member = m.text(j, "member");
    r.name = m.text(j, "name");
    const std::string kind = m.text(j, "kind");
    r.first = m.number(j, "first");
    r.sectors = m.number(j, "sectors");
    saved.holds = m.text(j, "holds");
    saved.contents = m.text(j, "contents");
    saved.boot_code = m.text(j, "boot_code");
    saved.crc = m.hex(j, "crc32");
    if (!m.missing.empty())
        return false;
    const std::optional<RecordKind> known = record_kind_of(kind);
    const Json &partition = j.contains("partition") ? j["partition"] : Json();
    if (!known || r.sectors == 0 || r.first > UINT64_MAX - r.sectors ||
        !(partition.is_null() || partition.is_number_unsigned()) || r.member.empty()) {
        m.missing = !known ? "kind" : r.sectors == 0 ? "sectors" : "partition";
        return false;
    }
    r.kind = *known;
    r.partition =
        partition.is_null() ? 0 : static_cast<int>(partition.get<std::uint32_t>() & 0xFFFF);
    return true;
}

SetReading fault(SetFault f, std::string detail = {})
{
    SetReading reading;
    reading.fault = f;
    reading.detail = std::move(detail);
    return reading;
}

} // namespace

bool same_disk(const SetIdentity &a, const SetIdentity &b)
{
    return a.bytes == b.bytes && a.sector_size == b.sector_size &&
           a.disk_signature == b.disk_signature && a.disk_guid == b.disk_guid;
}

std::string identity_text(const SetIdentity &identity)
{
    std::string text =
        formatted("%llu bytes, %u-byte sectors, disk signature %08X",
                  static_cast<unsigned long long>(identity.bytes), identity.sector_size,
                  static_cast<unsigned>(identity.disk_signature));
    if (identity.disk_guid)
        text += ", disk GUID " + guid_text(*identity.disk_guid);
    return text;
}

std::uint32_t crc32_of(std::span<const std::uint8_t> bytes)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes at most 4 GiB a call; a record is far smaller.
    for (std::size_t at = 0; at < bytes.size(); at += 1u << 30) {
        const std::size_t n = std::min<std::size_t>(bytes.size() - at, 1u << 30);
        crc = crc32(crc, bytes.data() + at, static_cast<uInt>(n));
    }
    return static_cast<std::uint32_t>(crc);
}

std::string utc_text(std::uint64_t seconds)
{
    // Howard Hinnant's days-to-civil, which needs no time zone library.
    const std::int64_t days = static_cast<std::int64_t>(seconds / 86400) + 719468;
    const std::int64_t era = days / 146097;
    const std::int64_t doe = days - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    const std::uint64_t in_day = seconds % 86400;
    return formatted("%04lld-%02lld-%02lldT%02u:%02u:%02uZ", static_cast<long long>(year),
                     static_cast<long long>(month), static_cast<long long>(day),
                     static_cast<unsigned>(in_day / 3600), static_cast<unsigned>(in_day / 60 % 60),
                     static_cast<unsigned>(in_day % 60));
}

// Written as it is made: a set of many records is saved in a few
// milliseconds, and a document built whole first would take most of them.
std::string set_manifest(const BootRecordSet &set)
{
    JsonWriter j;
    const SetIdentity &d = set.drive;
    j.begin_object();
    j.key("format").string("kelmo-set");
    j.key("version").number(SET_FORMAT_VERSION);
    j.key("kelmo").string(set.kelmo);
    j.key("saved").string(set.saved);
    j.key("drive").begin_object();
    j.key("number").number(d.number);
    j.key("path").string(d.path);
    j.key("size").number(d.bytes);
    j.key("sector_size").number(d.sector_size);
    j.key("sectors").number(d.sectors);
    j.key("disk_signature").string(formatted("%08X", static_cast<unsigned>(d.disk_signature)));
    j.key("disk_guid");
    if (d.disk_guid)
        j.string(guid_text(*d.disk_guid));
    else
        j.null();
    j.key("table").string(d.table);
    j.end_object();
    j.key("records").begin_array();
    for (const SavedRecord &saved : set.records) {
        const SetRecord &r = saved.record;
        j.begin_object();
        j.key("member").string(r.member);
        j.key("name").string(r.name);
        j.key("kind").string(record_kind_id(r.kind));
        j.key("first").number(r.first);
        j.key("sectors").number(r.sectors);
        j.key("partition");
        if (r.partition != 0)
            j.number(r.partition);
        else
            j.null();
        j.key("holds").string(saved.holds);
        j.key("contents").string(saved.contents);
        j.key("boot_code").string(saved.boot_code);
        j.key("crc32").string(formatted("%08X", static_cast<unsigned>(saved.crc)));
        j.end_object();
    }
    j.end_array();
    j.end_object();
    j.finish();
    return std::move(j.text);
}

std::vector<std::uint8_t> set_archive(const BootRecordSet &set, std::uint64_t mtime)
{
    std::vector<std::uint8_t> archive;
    const std::string manifest = set_manifest(set);
    const auto blocks = [](std::size_t bytes) {
        return (bytes + TAR_BLOCK - 1) / TAR_BLOCK * TAR_BLOCK;
    };
    const std::size_t size = std::accumulate(
        set.records.begin(), set.records.end(), 3 * TAR_BLOCK + blocks(manifest.size()),
        [&](std::size_t sum, const SavedRecord &saved) {
            return sum + TAR_BLOCK + blocks(saved.bytes.size());
        });
    archive.reserve(size);
    tar_add(archive, SET_MANIFEST,
            std::span(reinterpret_cast<const std::uint8_t *>(manifest.data()), manifest.size()),
            mtime);
    for (const SavedRecord &saved : set.records)
        tar_add(archive, saved.record.member, saved.bytes, mtime);
    tar_end(archive);
    return archive;
}

SetReading read_set_archive(std::span<const std::uint8_t> archive)
{
    const TarListing listing = tar_list(archive);
    if (listing.members.empty() && listing.fault != TarFault::none)
        return fault(SetFault::not_tar);
    if (listing.fault != TarFault::none)
        return fault(SetFault::damaged_tar, std::to_string(listing.fault_at));
    auto member = [&](std::string_view name) {
        return std::ranges::find_if(listing.members, [name](const TarMember &m) {
            return tar_is_file(m) && m.name == name;
        });
    };
    auto manifest = member(SET_MANIFEST);
    if (manifest == listing.members.end())
        return fault(SetFault::no_manifest);
    const auto data = [&](const TarMember &m) {
        return archive.subspan(static_cast<std::size_t>(m.data), static_cast<std::size_t>(m.size));
    };
    const std::span<const std::uint8_t> text = data(*manifest);
    const Json j = Json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded() || !j.is_object())
        return fault(SetFault::manifest, "JSON");
    ManifestReader m;
    if (m.text(j, "format") != "kelmo-set" && m.missing.empty())
        m.missing = "format";
    const std::uint64_t version = m.number(j, "version");
    if (m.missing.empty() && version != SET_FORMAT_VERSION)
        return fault(SetFault::version, std::to_string(version));
    SetReading reading;
    BootRecordSet &set = reading.set;
    set.kelmo = m.text(j, "kelmo");
    set.saved = m.text(j, "saved");
    const Json *drive = m.key(j, "drive", &Json::is_object);
    const Json *records = m.key(j, "records", &Json::is_array);
    if (!drive || !records || !read_identity(m, *drive, set.drive))
        return fault(SetFault::manifest, m.missing);
    for (const Json &r : *records) {
        SavedRecord saved;
        if (!read_record(m, r, saved))
            return fault(SetFault::manifest, m.missing);
        auto found = member(saved.record.member);
        if (found == listing.members.end() ||
            found->size != saved.record.sectors * set.drive.sector_size)
            return fault(SetFault::member, saved.record.member);
        const std::span<const std::uint8_t> bytes = data(*found);
        saved.bytes.assign(bytes.begin(), bytes.end());
        if (!reading.damaged && crc32_of(saved.bytes) != saved.crc)
            reading.damaged = set.records.size();
        set.records.push_back(std::move(saved));
    }
    return reading;
}

std::string set_fault_text(const SetReading &reading)
{
    switch (reading.fault) {
    case SetFault::none:
        break;
    case SetFault::not_tar:
        return "no tar archive";
    case SetFault::damaged_tar:
        return "the archive is damaged at byte " + reading.detail;
    case SetFault::no_manifest:
        return std::string("no member ") + SET_MANIFEST;
    case SetFault::manifest:
        return std::string("its manifest is damaged: ") + reading.detail;
    case SetFault::version:
        return "format version " + reading.detail + "; kelmo reads version 1";
    case SetFault::member:
        return "member " + reading.detail + " is missing or of another size";
    }
    return "";
}

bool is_set_start(std::span<const std::uint8_t> first_bytes)
{
    if (first_bytes.size() < TAR_BLOCK)
        return false;
    // The first header alone: it checks out where its data is what is cut off.
    const TarListing listing = tar_list(first_bytes.first(TAR_BLOCK));
    const bool header_ok =
        !listing.members.empty() || (listing.fault == TarFault::truncated && listing.fault_at == 0);
    const std::string_view name(reinterpret_cast<const char *>(first_bytes.data()),
                                std::string_view(SET_MANIFEST).size() + 1);
    return header_ok && name.substr(0, name.size() - 1) == SET_MANIFEST && name.back() == '\0';
}

std::optional<RecordKind> record_kind_of(std::string_view id)
{
    const auto *kind =
        std::ranges::find_if(EVERY_KIND, [id](RecordKind k) { return id == record_kind_id(k); });
    return kind == std::end(EVERY_KIND) ? std::nullopt : std::optional<RecordKind>(*kind);
}
