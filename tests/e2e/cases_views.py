"""kelmo --table and --json (and -p N --json): the rows of the partitions as
bootpull numbers them, and the JSON document read back against the listing
of the same disk (its golden file, which the listing's own case checks)."""

import json
import re

import real_formats
from e2elib import Case, golden, size_text, syntax, to_bytes
from disks import D0, D0_PAST, D1, disk_sig, drive_line, mbr_note, NO_NAMES
from cases_parts import DAMAGED, DAMAGED_LINE, GPT, GUID_OS, LOGICAL, NAMES, SLICE_NAMES, SLICES

WARNING = "*Warning: "


def drive_row(d, img, path=None, table="MBR"):
    """The table's first line, for drive d (as typed) laid out from img."""
    low = int(d, 16) & 0xFF
    path = path or f"../disks/disk{low:02X}.img"
    return (f"Drive {d}: {path}, {size_text(img.size).split(', ')[0]}, {img.size // 512} sectors of 512 "
            f"bytes, disk signature {disk_sig(img.sector(0))}, {table}\n")


def listed(listing: str):
    """(number as bootpull takes it, type id, type name, start, sectors, name)
    of every partition the listing shows, but the empty primary entries; on
    a GPT disk its entries alone."""
    gpt_rows = []
    for n, kind, name, label, first, last in re.findall(
            r"^GPT partition (\d+): Type=(\S+)\n(?:\[(.*?) *\] \| .*\n)?\tName=(.*)\n"
            r"\tFirst/Last Sector: (\d+)/(\d+)$", listing, re.M):
        gpt_rows.append((int(n), kind, name, int(first), int(last) - int(first) + 1, label))
    if gpt_rows:
        return gpt_rows
    rows = []
    for empty, n, what, name, first, total in re.findall(
            r"^( \[\*EMPTY\] )?Partition (\d+): (.*)\n(?:\[(.*?) *\] \| .*\n)?(?:\tStart.*\n\tEnd.*\n)?"
            r"\tFirst/Total Sector: (\d+)/(\d+)$", listing, re.M):
        if empty:
            continue
        system = re.search(r"System=\d+\((\w\w)\)", what)
        # a subpartition's line describes it; a primary or logical entry's gives its fields
        label = "" if what.startswith("Active=") else what
        rows.append((int(n) + 1, system[1] if system else "", name, int(first), int(total), label))
    return rows


def read_back(listing_name=None):
    """The document read back: each end its start and sectors, its warnings
    the *Warning lines of stderr, and its partitions (when listing_name is
    given) those the listing of the same disk shows."""
    def check(out: bytes, err: bytes, _root: str):
        try:
            doc = json.loads(out)
        except ValueError as e:
            return [f"standard output is no JSON document: {e}"]
        parts = doc["partitions"] if "partitions" in doc else [doc["partition"]]
        problems = []
        if listing_name:
            got = [(p["number"], p["type"], p["type_name"], p["start"], p["sectors"], p["name"]) for p in parts]
            if got != listed(to_bytes(golden(listing_name)).decode()):
                problems.append(f"partitions {got} are not those of {listing_name}")
        for p in parts:
            if p["end"] != (p["start"] + p["sectors"] - 1 if p["sectors"] else None):
                problems.append(f"partition {p['number']}: end {p['end']}")
        said = [line[len(WARNING):] for line in err.decode().splitlines() if line.startswith(WARNING)]
        if doc["warnings"] != said:
            problems.append(f"warnings {doc['warnings']}, stderr said {said}")
        return problems
    return check


def V(name, args, **kw):
    return Case("views/" + name, "kelmo", args, **kw)


FAT = real_formats.disk()
D0_IMG = "../disks/d0.img"

CASES = [
    # --- the table: logical partitions, subpartitions (their descriptions as
    # names) and a GUID partition table; empty primary entries left out
    V("table-logical", ["--table"], disks=[LOGICAL], files={"kelmo.os": NAMES}, err=mbr_note(names=True),
      out=drive_row("80", LOGICAL) + golden("kelmo-table-logical.out")),
    V("table-subpartitions", ["--table"], disks=[SLICES], files={"kelmo.os": SLICE_NAMES}, err=mbr_note(names=True),
      out=drive_row("80", SLICES) + golden("kelmo-table-subpartitions.out")),
    V("table-gpt", ["--table"], disks=[GPT], files={"kelmo.os": GUID_OS}, err=mbr_note(names=True),
      out=drive_row("80", GPT, table="GPT, disk GUID 5E1F0000-0000-4000-8000-00000000D15C")
      + golden("kelmo-table-gpt.out")),
    V("table-drive-81", ["--table", "81"], disks=[D0, LOGICAL], files={"kelmo.os": NAMES},
      err=drive_line("81") + mbr_note("81", names=True), out=drive_row("81", LOGICAL) + golden("kelmo-table-logical.out")),

    # --- the document, read back against the listing of the same disk
    V("json-logical", ["--json"], disks=[LOGICAL], files={"kelmo.os": NAMES}, err=mbr_note(names=True),
      out=golden("kelmo-json-logical.json"), check=read_back("kelmo-list-logical.out")),
    V("json-subpartitions", ["--json"], disks=[SLICES], files={"kelmo.os": SLICE_NAMES}, err=mbr_note(names=True),
      out=golden("kelmo-json-subpartitions.json"), check=read_back("kelmo-list-subpartitions.out")),
    V("json-gpt", ["--json"], disks=[GPT], files={"kelmo.os": GUID_OS}, err=mbr_note(names=True),
      out=golden("kelmo-json-gpt.json"), check=read_back("kelmo-list-gpt.out")),
    # the warnings of the run in the document, and on standard error as ever
    V("json-gpt-damaged-primary", ["--json"], disks=[DAMAGED], err=mbr_note() + DAMAGED_LINE,
      out=golden("kelmo-json-gpt-damaged.json"), check=read_back("kelmo-list-gpt-plain.out")),
    V("json-disk", ["--json", "-d", D0_IMG], map_images={"disks/d0.img": D0}, device_map="zz not a map line\n",
      err=mbr_note("80", "unknown boot code", "7185E8D6") + D0_PAST, out=golden("kelmo-json-d0.json"),
      check=read_back("kelmo-list-d0.out")),
    # the view of a FAT32 boot sector: hidden sectors, its backup copy
    V("json-partition-view", ["-p", "1", "--json"], disks=[FAT.image], needs=real_formats.NEEDS, err=NO_NAMES,
      out=golden("kelmo-json-p1-fat32.json"), check=read_back()),

    # --- a drive that cannot be read gives no document; a view and an action do not mix
    V("json-disk-missing", ["--json", "--disk", "missing.img"],
      err=NO_NAMES + "Cannot open missing.img: No such file or directory\nCannot read MBR.\n", status=2),
    V("table-after-backup-refused", ["-b", "b.sec", "--table"], disks=[D1],
      err="kelmo: options '-b' and '--table' cannot be combined\n" + syntax("kelmo"), status=255),
    V("table-with-partition-refused", ["-p", "2", "--table"], disks=[D1],
      err="kelmo: option '--table' shows every partition; it takes no -p\n" + syntax("kelmo"), status=255),
]
