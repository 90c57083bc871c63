"""One judgement of what a sector holds: the saves of bootpull and secpull,
the view, the line after a write and the documents name a partition alike
from the span the view reads; a lost boot sector whose file system's copy
is intact; what each partition holds in --json and --table. On a disk of
FAT32, NTFS, ext4 and Linux swap that the real tools make when the suite
starts (real_formats.py)."""

import json

from e2elib import PROMPT, Case, golden
from disks import identity, mbr_note, pulled, reading, saved, saved_note
from faults import Fault
import real_formats as rf

R_DISK = rf.disk()
FOUR = R_DISK.four_kinds()
GRUB = "GRUB 2 (boot.img), next stage at sector 1"
FAT_CONTENTS = (f"FAT32, volume serial {rf.FAT_SERIAL}, label {rf.FAT_LABEL}, {rf.PART} sectors, "
                f"hidden sectors {rf.FAT_AT}")
NAMES = "0C FAT32_LBA FAT32 (LBA)\n07 NTFS NTFS\n83 Linux Linux native\n82 Linux_swap Linux swap\n"
# FAT32's boot sector zeroed, its copy at sector 6 left as it was
LOST = FOUR.with_bytes(rf.FAT_AT * 512, bytes(512))
LOST_LINE = (f"*Warning: The boot sector of partition 1 is zeros; its backup copy at sector 6 of the partition holds "
             f"{FAT_CONTENTS}: kelmo -p 1 --from-copy puts it back.\n")
# NTFS's copy at its partition's end differs in a byte of its boot code
_NTFS_COPY = (rf.NTFS_AT + rf.PART - 1) * 512
DIFFERS = FOUR.with_bytes(_NTFS_COPY + 100, bytes([FOUR.read(_NTFS_COPY + 100, 1)[0] ^ 0xFF]))
DIFFERS_LINE = (f"*Warning: The boot sector of partition 2 and its backup copy at sector {rf.PART - 1} of the "
                "partition differ; kelmo -p 2 --from-copy or --to-copy brings them together.\n")


def J(name, tool, args, **kw):
    kw.setdefault("disks", [FOUR])
    return Case("judgement/" + name, tool, args, needs=rf.NEEDS, **kw)


def view(n, first, contents, code, signature="missing"):
    return (f"Boot sector of partition {n} on drive 80 (first sector {first}, {rf.PART} sectors, 4.0 MiB, "
            f"{rf.PART * 512} bytes):\n\tContents: {contents}\n\tBoot code: {code}\n\tBoot signature: {signature}\n")


def mark_invalid(holds):
    return f"*Warning: Boot code mark is invalid.\n* The sector holds {holds}.\n"


def document(ids, warning_ids):
    """The document parses, its version comes first, its partitions hold
    `ids` and its warnings, those of standard error, have `warning_ids`."""
    def check(out: bytes, err: bytes, _root: str):
        try:
            doc = json.loads(out)
        except ValueError as e:
            return [f"standard output is no JSON document: {e}"]
        problems = []
        if list(doc)[:1] != ["version"] or doc["version"] != 1:
            problems.append(f"version: keys {list(doc)}")
        got = [p["contents_id"] for p in doc["partitions"]]
        if got != ids:
            problems.append(f"contents ids {got}, not {ids}")
        said = [line[len("*Warning: "):] for line in err.decode().splitlines() if line.startswith("*Warning: ")]
        if doc["warnings"] != said or doc["warning_ids"] != warning_ids:
            problems.append(f"warnings {doc['warnings']} with ids {doc['warning_ids']}; stderr said {said}")
        return problems
    return check


_EXT = FOUR.sector(rf.EXT_AT)
_SWAP = FOUR.sector(rf.SWAP_AT)
_EXT_HOLDS = "ext4, boot code none (zeros)"
PART3 = (f"* Partition 3 of drive 80: first sector {rf.EXT_AT}, {rf.PART} sectors (4.0 MiB, "
         f"{rf.PART * 512} bytes).\n")

CASES = [
    # --- ext4 and swap named alike by bootpull, secpull, the view and the line after a write
    J("bootpull-ext4", "bootpull", ["3"], err=pulled(3) + reading(rf.EXT_AT) + mark_invalid("no boot code (zeros)")
      + saved_note("ext4", "none (zeros)"), out=saved(rf.EXT_AT, "80", "abs.sec"), files_after={"abs.sec": _EXT}),
    J("view-ext4", "kelmo", ["-p", "3"], out=view(3, rf.EXT_AT, "ext4", "none (zeros)")),
    J("bootpull-swap", "bootpull", ["4"], err=pulled(4) + reading(rf.SWAP_AT) + mark_invalid("Linux swap")
      + saved_note("Linux swap", "none (not a boot sector)"), out=saved(rf.SWAP_AT, "80", "abs.sec"),
      files_after={"abs.sec": _SWAP}),
    J("view-swap", "kelmo", ["-p", "4"], out=view(4, rf.SWAP_AT, "Linux swap", "none (not a boot sector)")),
    J("secpull-swap-saved-line", "secpull", [str(rf.SWAP_AT)],
      err=f"* Using sector d#{rf.SWAP_AT}.\n" + saved_note("Linux swap", "none (not a boot sector)"),
      out=saved(rf.SWAP_AT, "80", "abs.sec"), files_after={"abs.sec": _SWAP}),
    J("secpull-ext4-saved-line", "secpull", [str(rf.EXT_AT)],
      err=f"* Using sector d#{rf.EXT_AT}.\n" + saved_note("ext4", "none (zeros)"),
      out=saved(rf.EXT_AT, "80", "abs.sec"), files_after={"abs.sec": _EXT}),
    J("write-ext4-own-sector-still-ext4", "kelmo", ["-p", "3", "-w", "p3.sec", "--yes"], files={"p3.sec": _EXT},
      err="Writing a boot sector can make partition 3 unreadable.\n" + identity("80", FOUR) + PART3
      + f"* The file holds zeros, boot code none (zeros); partition 3 holds {_EXT_HOLDS}.\n"
      "* Answered yes (--yes).\n" + f"* Partition 3 now holds {_EXT_HOLDS}.\n",
      out="Boot sector from p3.sec wrote to partition 3 of drive 80 successfully\n"),
    # a saved MBR is named so, and is no partition's boot sector
    J("write-mbr-file-warned", "kelmo", ["-p", "3", "-w", "mbr.sec"], files={"mbr.sec": FOUR.sector(0)}, stdin="n\n",
      err="Writing a boot sector can make partition 3 unreadable.\n" + identity("80", FOUR) + PART3
      + f"* The file holds an MBR with 4 partitions, boot code {GRUB}; partition 3 holds {_EXT_HOLDS}.\n"
      "*Warning: The file's boot sector is of another file system than partition 3 holds (the MBR; the partition "
      "holds ext4);\n*Warning: after this write the partition may not mount.\n" + PROMPT,
      out="Boot sector not written\n"),

    # --- a lost FAT32 boot sector whose copy is intact
    J("view-lost-boot-sector-copy-intact", "kelmo", ["-p", "1"], disks=[LOST],
      out=view(1, rf.FAT_AT, f"zeros; its file system's backup copy at sector 6 of the partition holds {FAT_CONTENTS}",
               "none (zeros)")),
    J("list-lost-boot-sector-copy-intact", "kelmo", [], disks=[LOST], err=mbr_note("80", GRUB, "5EED0001") + LOST_LINE,
      out=golden("kelmo-list-four-kinds.out")),
    J("list-copy-differs", "kelmo", [], disks=[DIFFERS], err=mbr_note("80", GRUB, "5EED0001") + DIFFERS_LINE,
      out=golden("kelmo-list-four-kinds.out")),

    # --- what each partition holds in the views
    J("json-four-kinds", "kelmo", ["--json"], disks=[DIFFERS], err=mbr_note("80", GRUB, "5EED0001") + DIFFERS_LINE,
      out=golden("kelmo-json-four-kinds.json"),
      check=document(["fat32", "ntfs", "ext4", "linux-swap"], ["boot-sector-copy-differs"])),
    J("json-lost-boot-sector", "kelmo", ["--json"], disks=[LOST], err=mbr_note("80", GRUB, "5EED0001") + LOST_LINE,
      out=golden("kelmo-json-four-kinds-lost.json"),
      check=document(["zeros", "ntfs", "ext4", "linux-swap"], ["boot-sector-lost"])),
    J("table-holds", "kelmo", ["--table"], files={"kelmo.os": NAMES}, err=mbr_note("80", GRUB, "5EED0001", names=True),
      out=golden("kelmo-table-four-kinds.out")),
    J("json-view-type-name", "kelmo", ["-p", "4", "--json"], files={"kelmo.os": NAMES},
      out=golden("kelmo-json-p4-swap.json")),
    # the document goes out as it is made: a standard output that fails ends the run
    J("json-to-dev-full", "kelmo", ["--json"], fault=Fault(stdout_to="/dev/full"),
      err=mbr_note("80", GRUB, "5EED0001") + "standard output: No space left on device\n", status=1),
]
