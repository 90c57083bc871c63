#!/usr/bin/env bash
# Benchmark of the test-device tools against dd and sfdisk on a disk image:
# whole-process medians (hyperfine) and system-call counts (strace -c).
# It is a benchmark, not a test: a missed target is reported, the exit status
# stays 0. Usage from the repo root: bash bench/run.sh
# Environment: BIN_DIR (default build/linux/test-devices), WARMUP (20),
# RUNS (300, split into ROUNDS rounds, 6), RESULTS (default bench/RESULTS.md).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin_dir=${BIN_DIR:-$root/build/linux/test-devices}
bin_dir=$(cd "$bin_dir" 2>/dev/null && pwd) || { echo "BIN_DIR not found: ${BIN_DIR:-build/linux/test-devices}" >&2; exit 1; }
warmup=${WARMUP:-20}
runs=${RUNS:-300}
rounds=${ROUNDS:-6}
results=${RESULTS:-$root/bench/RESULTS.md}

missing=()
for tool in hyperfine strace sfdisk sgdisk dd cc python3 tar mkfs.fat mkfs.ext4 /usr/bin/time; do
    command -v "$tool" >/dev/null || missing+=("$tool")
done
if ((${#missing[@]})); then
    echo "missing: ${missing[*]}" >&2
    echo "install with: apt-get install hyperfine strace fdisk gdisk gcc dosfstools e2fsprogs time" >&2
    exit 1
fi
for tool in secpull bootpull kelmo; do
    [[ -x $bin_dir/$tool ]] || { echo "no $bin_dir/$tool: build with cmake --preset linux && cmake --build --preset linux" >&2; exit 1; }
done

work=$(mktemp -d /tmp/kelmo-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

# The shipped build reads the real /dev and /sys: refuse anything but the
# test-device build. Every openat after the second one is made to fail, so the
# check itself never opens a device (the saves open their directory and their
# temporary file before they look for the drive).
check_test_build() {
    local log=$work/guard.log
    strace -f -qq -o "$log" -e trace=open,openat -e inject=open,openat:error=ENOENT:when=3+ \
        "$@" >/dev/null 2>&1 </dev/null || true
    if grep -qE '"/(sys|dev)/' "$log" || ! grep -qF '"./sys/block"' "$log"; then
        echo "$1 is not a test-device build (it looks at the real /sys or /dev); refusing" >&2
        exit 1
    fi
    rm -f "$log" guard.out
}
check_test_build "$bin_dir/kelmo"
check_test_build "$bin_dir/bootpull" 1 80 guard.out
check_test_build "$bin_dir/secpull" 0 80 guard.out

# A 64 MiB sparse disk with a DOS label and two partitions that hold what
# mkfs.fat and mkfs.ext4 make, and known data in the sector secpull saves.
mkdir -p dev sys/block/sda/device
truncate -s 64M dev/sda
sfdisk -q dev/sda >/dev/null <<'EOF'
label: dos
label-id: 0x4b454c4d
start=2048, size=32768, type=c, bootable
start=34816, type=83
EOF
first=$(od -An -tu4 -j454 -N4 dev/sda | tr -d ' ')
second=$(od -An -tu4 -j470 -N4 dev/sda | tr -d ' ')
mkfs.fat -F 32 -s 1 -n KELMOFAT --offset="$first" dev/sda 16384 >/dev/null 2>&1
mkfs.ext4 -q -F -E offset=$((second * 512)) dev/sda $(((131072 - second) / 2))k
sector=100
head -c 512 /dev/urandom | dd of=dev/sda bs=512 seek=$sector conv=notrunc status=none

# Drive 81: a 64 MiB sparse disk with a GUID partition table of three
# partitions (128 entries, a 16 KiB array), as sfdisk lays it out.
mkdir -p sys/block/sdb/device
truncate -s 64M dev/sdb
sfdisk -q dev/sdb >/dev/null <<'GPT'
label: gpt
start=2048, size=8192, type=C12A7328-F81F-11D2-BA4B-00A0C93EC93B, name="EFI system"
start=10240, size=65536, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4, name="root"
start=75776, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, name="data"
GPT

# Drive 82: a 64 MiB sparse disk with a GUID partition table of 8192 used
# entries of 8 sectors each (a 1 MiB array), written here, since sfdisk takes
# about a minute to make so many.
mkdir -p sys/block/sdc/device
python3 - dev/sdc <<'PY'
import struct, sys, uuid, zlib
SECTORS, COUNT, ENTRY = 131072, 8192, 128
ARRAY = COUNT * ENTRY // 512
linux = uuid.UUID("0FC63DAF-8483-4772-8E79-3D69D8477DE4").bytes_le
entries = b"".join(linux + uuid.UUID(int=0x4B454C4D << 64 | i).bytes_le
                   + struct.pack("<QQQ", 4096 + 8 * i, 4096 + 8 * i + 7, 0) + bytes(72) for i in range(COUNT))
def header(own, other, array):
    fields = [b"EFI PART", 0x10000, 92, 0, 0, own, other, 2 + ARRAY, SECTORS - 2 - ARRAY,
              uuid.UUID(int=0x4B454C4D).bytes_le, array, COUNT, ENTRY, zlib.crc32(entries)]
    form = "<8sIIIIQQQQ16sQIII"
    fields[3] = zlib.crc32(struct.pack(form, *fields))
    return struct.pack(form, *fields).ljust(512, b"\0")
mbr = bytearray(512)
mbr[446:462] = struct.pack("<BBBBBBBBII", 0, 0, 2, 0, 0xEE, 0xFF, 0xFF, 0xFF, 1, SECTORS - 1)
mbr[510:512] = b"\x55\xaa"
with open(sys.argv[1], "wb") as f:
    f.truncate(SECTORS * 512)
    for lba, data in ((0, bytes(mbr)), (1, header(1, SECTORS - 1, 2)), (2, entries),
                      (SECTORS - 1 - ARRAY, entries), (SECTORS - 1, header(SECTORS - 1, 1, SECTORS - 1 - ARRAY))):
        f.seek(lba * 512)
        f.write(data)
PY
# Drive 83: a 256 MiB sparse disk with a GUID partition table of 128
# entries and 100 partitions of 2 MiB, as sgdisk lays it out, for the set.
mkdir -p sys/block/sdd/device
truncate -s 256M dev/sdd
new_parts=()
for ((n = 1; n <= 100; n++)); do new_parts+=(-n "$n:0:+2M"); done
sgdisk -o "${new_parts[@]}" dev/sdd >/dev/null

dd_args="if=dev/sda of=out.dd bs=512"
q() { printf '%q' "$1"; }
secpull_cmd="$(q "$bin_dir/secpull") $sector 80 out.sec"
bootpull_cmd="$(q "$bin_dir/bootpull") 1 80 out.sec"
backup_cmd="$(q "$bin_dir/kelmo") -b out.sec"
list_cmd="$(q "$bin_dir/kelmo")"
gpt_list_cmd="$(q "$bin_dir/kelmo") 81"
table_cmd="$(q "$bin_dir/kelmo") --table"
gpt_table_cmd="$(q "$bin_dir/kelmo") --table 81"
json_cmd="$(q "$bin_dir/kelmo") --json"
gpt_json_cmd="$(q "$bin_dir/kelmo") --json 81"
big_list_cmd="$(q "$bin_dir/kelmo") 82"
big_json_cmd="$(q "$bin_dir/kelmo") --json 82"
set_cmd="$(q "$bin_dir/kelmo") --backup-all out.set 83"
sgdisk_backup_cmd="sgdisk --backup=out.gpt dev/sdd"
# The floor of a durable save: the tools' one read of the sector with what
# follows it (68 KiB here), the sector to a new file, flushed, renamed over
# the name, the directory flushed; a static C program that does only that.
cc -O2 -static -o durable_save "$root/bench/durable_save.c"
span=69632
floor_sector_cmd="./durable_save dev/sda $((sector * 512)) $span out.dd"
floor_boot_cmd="./durable_save dev/sda $((first * 512)) $span out.dd"
floor_mbr_cmd="./durable_save dev/sda 0 $span out.dd"
# The tools make their files durable, so dd flushes its file too.
dd_sector_cmd="dd $dd_args skip=$sector count=1 conv=fsync status=none"
dd_boot_cmd="dd $dd_args skip=$first count=1 conv=fsync status=none"
dd_mbr_cmd="dd $dd_args count=1 conv=fsync status=none"
sfdisk_cmd="sfdisk -d dev/sda"
sfdisk_gpt_cmd="sfdisk -d dev/sdb"
sfdisk_json_cmd="sfdisk -J dev/sda"
sfdisk_gpt_json_cmd="sfdisk -J dev/sdb"
sfdisk_big_json_cmd="sfdisk -J dev/sdc"

# Timing is only worth something if both sides did the same work.
same_output() {
    rm -f out.sec out.dd
    eval "$1" >/dev/null 2>&1 </dev/null
    eval "$2" >/dev/null 2>&1 </dev/null
    if ! cmp -s out.sec out.dd; then
        echo "outputs differ: '$1' vs '$2'" >&2
        exit 1
    fi
}
same_output "$secpull_cmd" "$dd_sector_cmd"
same_output "$bootpull_cmd" "$dd_boot_cmd"
same_output "$backup_cmd" "$dd_mbr_cmd"
same_output "$secpull_cmd" "$floor_sector_cmd"
same_output "$bootpull_cmd" "$floor_boot_cmd"
same_output "$backup_cmd" "$floor_mbr_cmd"
eval "$list_cmd" </dev/null >/dev/null 2>&1 || { echo "kelmo listing failed" >&2; exit 1; }
eval "$gpt_list_cmd" </dev/null 2>/dev/null | grep -q '^GPT partition 3:' ||
    { echo "kelmo listing of the GPT disk failed" >&2; exit 1; }
rows() { eval "$1" </dev/null 2>/dev/null | grep -c '^ *[0-9]'; }
# The partitions of a document, each by the id of what it holds.
parts() {
    eval "$1" </dev/null 2>/dev/null | python3 -c 'import json, sys
print(" ".join(p["contents_id"] for p in json.load(sys.stdin)["partitions"]))'
}
holds() { eval "$1" </dev/null 2>/dev/null | grep -c "$2"; }
[[ $(rows "$table_cmd") == 2 && $(rows "$gpt_table_cmd") == 3 && $(holds "$table_cmd" 'FAT32 KELMOFAT') == 1 ]] ||
    { echo "kelmo --table failed" >&2; exit 1; }
[[ $(parts "$json_cmd") == "fat32 ext4" && $(parts "$gpt_json_cmd") == "zeros zeros zeros" ]] ||
    { echo "kelmo --json failed" >&2; exit 1; }
[[ $(parts "$big_json_cmd" | wc -w) == 8192 && $(sfdisk -J dev/sdc | grep -c '"node"') == 8192 ]] ||
    { echo "kelmo --json 82 or sfdisk -J of the 8192 entries failed" >&2; exit 1; }

# --table and --json read the drive as the listing does: the same opens,
# seeks and reads of the image, whatever their contents.
transfers() {
    local log=$work/transfers.log
    eval "strace -f -y -qq -e trace=openat,read,pread64,preadv,lseek,close -o $(q "$log") $1" \
        >/dev/null 2>&1 </dev/null || true
    grep -E '/dev/sd[abc]>' "$log" | sed -E 's/^[0-9]+ +//; s/"([^"\\]|\\.)*"(\.\.\.)?/""/g; s/[0-9]+</</g'
}
for pair in "$list_cmd|$table_cmd" "$list_cmd|$json_cmd" "$gpt_list_cmd|$gpt_table_cmd" \
    "$gpt_list_cmd|$gpt_json_cmd" "$big_list_cmd|$big_json_cmd"; do
    want=$(transfers "${pair%%|*}")
    if [[ -z $want || $want != "$(transfers "${pair#*|}")" ]]; then
        echo "'${pair#*|}' reads the disk otherwise than '${pair%%|*}'" >&2
        exit 1
    fi
done

# The set of drive 83: every record (the MBR, both GPT halves, a boot code
# for each partition), read through one open of the image in reads of at
# most 1 MiB.
eval "$set_cmd" </dev/null >/dev/null 2>&1 || { echo "kelmo --backup-all failed" >&2; exit 1; }
[[ $(tar -tf out.set | wc -l) == 104 ]] || { echo "the set of drive 83 lacks records" >&2; exit 1; }
eval "strace -f -y -qq -e trace=openat,read,pread64 -o $(q "$work/set.log") $set_cmd" >/dev/null 2>&1 </dev/null
opens=$(grep -c 'openat(.*"\./dev/sdd"' "$work/set.log" || true)
largest=$(grep -E '^[0-9 ]*(read|pread64)\([0-9]+</[^>]*/dev/sdd>' "$work/set.log" |
    sed -E 's/.*= ([0-9]+)$/\1/' | sort -n | tail -n 1)
if [[ $opens != 1 || -z $largest || $largest -gt 1048576 ]]; then
    echo "kelmo --backup-all opens drive 83 $opens times, its largest read $largest bytes" >&2
    exit 1
fi

# Median in seconds of each of two commands, over all their runs. A file
# system's flush times drift over a long series, so the runs come in rounds
# that alternate which command goes first, and no command is favoured by
# running while the disk is quiet.
medians() {
    local round json order=("$1" "$2") per_round=$(((runs + rounds - 1) / rounds))
    for ((round = 0; round < rounds; round++)); do
        json=$work/hf.$round.json
        hyperfine -N --warmup "$warmup" --runs "$per_round" --style none --output null \
            --export-json "$json" "${order[@]}" >/dev/null 2>"$work/hf.err" </dev/null || {
            cat "$work/hf.err" >&2
            exit 1
        }
        order=("${order[1]}" "${order[0]}")
    done
    python3 - "$1" "$2" "$work"/hf.*.json <<'PY'
import json, statistics, sys
first, second, files = sys.argv[1], sys.argv[2], sys.argv[3:]
times = {first: [], second: []}
for name in files:
    for result in json.load(open(name))["results"]:
        times[result["command"]].extend(result["times"])
for command in (first, second):
    print(statistics.median(times[command]))
PY
    rm -f "$work"/hf.*.json
}

# Total system calls of one run, and the per-call counts for the report.
syscalls() {
    local out=$work/strace.$2
    eval "strace -f -c -o $(q "$out") $1" >/dev/null 2>&1 </dev/null || true
    awk '$NF == "total" { print $4 }' "$out"
}
syscall_names() {
    awk '$1 ~ /^[0-9.]+$/ && $NF != "total" { print $NF }' "$work/strace.$1" | sort -u
}

rows=()      # name|tool median|ref name|ref median|limit
add_timing() {
    local name=$1 tool=$2 ref_name=$3 ref=$4 limit=$5
    local m
    mapfile -t m < <(medians "$tool" "$ref")
    rows+=("$name|${m[0]}|$ref_name|${m[1]}|$limit")
}
echo "timing ($warmup warm-up runs, $runs runs each) ..." >&2
add_timing "secpull $sector 80 out.sec" "$secpull_cmd" "dd skip=$sector count=1 conv=fsync" "$dd_sector_cmd" 0.9
add_timing "bootpull 1 80 out.sec" "$bootpull_cmd" "dd skip=$first count=1 conv=fsync" "$dd_boot_cmd" 0.9
add_timing "kelmo -b out.sec" "$backup_cmd" "dd count=1 conv=fsync" "$dd_mbr_cmd" 0.9
# The same saves against the floor: what a save costs beyond its flushes.
add_timing "secpull $sector 80 out.sec" "$secpull_cmd" "durable save (floor)" "$floor_sector_cmd" 1.15
add_timing "bootpull 1 80 out.sec" "$bootpull_cmd" "durable save (floor)" "$floor_boot_cmd" 1.15
add_timing "kelmo -b out.sec" "$backup_cmd" "durable save (floor)" "$floor_mbr_cmd" 1.15
add_timing "kelmo (listing)" "$list_cmd" "sfdisk -d" "$sfdisk_cmd" 0.5
add_timing "kelmo 81 (GPT listing)" "$gpt_list_cmd" "sfdisk -d" "$sfdisk_gpt_cmd" 0.5
add_timing "kelmo --table" "$table_cmd" "sfdisk -d" "$sfdisk_cmd" 0.5
add_timing "kelmo --table 81 (GPT)" "$gpt_table_cmd" "sfdisk -d" "$sfdisk_gpt_cmd" 0.5
add_timing "kelmo --json" "$json_cmd" "sfdisk -J" "$sfdisk_json_cmd" 0.5
add_timing "kelmo --json 81 (GPT)" "$gpt_json_cmd" "sfdisk -J" "$sfdisk_gpt_json_cmd" 0.5
add_timing "kelmo --json 82 (8192 GPT entries)" "$big_json_cmd" "sfdisk -J" "$sfdisk_big_json_cmd" 1.0

# Peak memory (the maximum resident set size) of one run, in KiB.
peak_kib() {
    eval "/usr/bin/time -f %M -o $(q "$work/peak") $1" >/dev/null 2>&1 </dev/null || true
    tail -n 1 "$work/peak"
}
mem_rows=() # name|KiB|limit in KiB, none for a reference
mem_rows+=("kelmo --json 82 (8192 GPT entries)|$(peak_kib "$big_json_cmd")|16384")
mem_rows+=("sfdisk -J dev/sdc|$(peak_kib "$sfdisk_big_json_cmd")|")
add_timing "kelmo --backup-all out.set 83 (GPT, 100 partitions)" "$set_cmd" "sgdisk --backup" \
    "$sgdisk_backup_cmd" 2

echo "counting system calls ..." >&2
sc_rows=()   # name|tool calls|ref name|ref calls|tool key|ref key
sc_secpull=$(syscalls "$secpull_cmd" secpull)
sc_bootpull=$(syscalls "$bootpull_cmd" bootpull)
sc_backup=$(syscalls "$backup_cmd" backup)
sc_list=$(syscalls "$list_cmd" list)
sc_dd_sector=$(syscalls "$dd_sector_cmd" dd_sector)
sc_dd_boot=$(syscalls "$dd_boot_cmd" dd_boot)
sc_dd_mbr=$(syscalls "$dd_mbr_cmd" dd_mbr)
sc_sfdisk=$(syscalls "$sfdisk_cmd" sfdisk)
sc_gpt_list=$(syscalls "$gpt_list_cmd" gpt_list)
sc_sfdisk_gpt=$(syscalls "$sfdisk_gpt_cmd" sfdisk_gpt)
sc_table=$(syscalls "$table_cmd" table)
sc_gpt_table=$(syscalls "$gpt_table_cmd" gpt_table)
sc_json=$(syscalls "$json_cmd" json)
sc_gpt_json=$(syscalls "$gpt_json_cmd" gpt_json)
sc_sfdisk_json=$(syscalls "$sfdisk_json_cmd" sfdisk_json)
sc_sfdisk_gpt_json=$(syscalls "$sfdisk_gpt_json_cmd" sfdisk_gpt_json)
sc_rows+=("secpull|$sc_secpull|dd|$sc_dd_sector|secpull|dd_sector")
sc_rows+=("bootpull|$sc_bootpull|dd|$sc_dd_boot|bootpull|dd_boot")
sc_rows+=("kelmo -b|$sc_backup|dd|$sc_dd_mbr|backup|dd_mbr")
sc_rows+=("kelmo (listing)|$sc_list|sfdisk -d|$sc_sfdisk|list|sfdisk")
sc_rows+=("kelmo 81 (GPT listing)|$sc_gpt_list|sfdisk -d|$sc_sfdisk_gpt|gpt_list|sfdisk_gpt")
sc_rows+=("kelmo --table|$sc_table|sfdisk -d|$sc_sfdisk|table|sfdisk")
sc_rows+=("kelmo --table 81 (GPT)|$sc_gpt_table|sfdisk -d|$sc_sfdisk_gpt|gpt_table|sfdisk_gpt")
sc_rows+=("kelmo --json|$sc_json|sfdisk -J|$sc_sfdisk_json|json|sfdisk_json")
sc_rows+=("kelmo --json 81 (GPT)|$sc_gpt_json|sfdisk -J|$sc_sfdisk_gpt_json|gpt_json|sfdisk_gpt_json")

us() { awk -v s="$1" 'BEGIN { printf "%.0f", s * 1e6 }'; }

table() {
    local misses=0 row name t ref_name r limit ratio verdict
    echo "| Tool run | Median (µs) | Reference | Median (µs) | Ratio | Target | Result |"
    echo "| --- | ---: | --- | ---: | ---: | ---: | --- |"
    for row in "${rows[@]}"; do
        IFS='|' read -r name t ref_name r limit <<<"$row"
        ratio=$(awk -v a="$t" -v b="$r" 'BEGIN { printf "%.2f", a / b }')
        verdict=$(awk -v a="$t" -v b="$r" -v l="$limit" 'BEGIN { print (a / b <= l) ? "PASS" : "MISS" }')
        echo "| \`$name\` | $(us "$t") | \`$ref_name\` | $(us "$r") | ${ratio}× | ≤ ${limit}× | $verdict |"
    done
    echo
    echo "| Tool run | Peak memory (KiB) | Target | Result |"
    echo "| --- | ---: | ---: | --- |"
    for row in "${mem_rows[@]}"; do
        IFS='|' read -r name t limit <<<"$row"
        if [[ -z $limit ]]; then
            echo "| \`$name\` (reference) | $t | | |"
        else
            verdict=$( ((t < limit)) && echo PASS || echo MISS)
            echo "| \`$name\` | $t | < $limit | $verdict |"
        fi
    done
    echo
    echo "| Tool | System calls | Reference | System calls | Target | Result |"
    echo "| --- | ---: | --- | ---: | --- | --- |"
    for row in "${sc_rows[@]}"; do
        IFS='|' read -r name t ref_name r _ _ <<<"$row"
        verdict=$( ((t < r)) && echo PASS || echo MISS)
        echo "| \`$name\` | $t | \`$ref_name\` | $r | fewer | $verdict |"
    done
}

# For every missed system-call target: the calls the tool makes that the
# reference does not make at all.
extra_calls() {
    local row name t ref_name r key ref_key extra
    for row in "${sc_rows[@]}"; do
        IFS='|' read -r name t ref_name r key ref_key <<<"$row"
        ((t < r)) && continue
        extra=$(comm -23 <(syscall_names "$key") <(syscall_names "$ref_key") | tr '\n' ' ')
        echo "- \`$name\` makes $t calls, \`$ref_name\` $r; calls that \`$ref_name\` does not make: ${extra:-none}"
        echo
        echo '```'
        cat "$work/strace.$key"
        echo '```'
    done
}

cpu=$(awk -F': *' '/^model name/ { print $2; exit }' /proc/cpuinfo)
report=$(table)
extras=$(extra_calls)
echo "$report"
[[ -n $extras ]] && printf '\nSystem-call targets missed:\n%s\n' "$extras"

{
    echo "# Benchmark results"
    echo
    echo "Generated by \`bash bench/run.sh\` on $(date -u '+%Y-%m-%d %H:%M UTC')."
    echo
    echo "- Machine: $(nproc) CPUs, ${cpu:-unknown CPU}, kernel $(uname -r)"
    echo "- Tools: test-device build in \`${bin_dir#"$root"/}\`; $(dd --version | head -n 1); $(sfdisk --version); $(hyperfine --version)"
    echo "- Method: whole processes, \`hyperfine -N --warmup $warmup\`, $runs runs of each command in $rounds rounds" \
        "that alternate which of the pair goes first, output to /dev/null, medians of all runs;" \
        "a 64 MiB sparse image with a FAT32 and an ext4 partition (mkfs.fat, mkfs.ext4) as ./dev/sda, one with a GUID partition table of three as ./dev/sdb and one with 8192 used GPT entries of 8 sectors each as ./dev/sdc;" \
        "for the set a 256 MiB one with a GUID partition table of 128 entries and 100 partitions as ./dev/sdd (sgdisk); locale LANG=${LANG:-unset} LC_ALL=${LC_ALL:-unset};" \
        "the durable-save floor is bench/durable_save.c, built static;" \
        "system calls of one run with \`strace -f -c\`; peak memory of one run with \`/usr/bin/time -f %M\`."
    echo
    echo "$report"
    if [[ -n $extras ]]; then
        echo
        echo "## System-call targets missed"
        echo
        echo "$extras"
    fi
} >"$results"
echo >&2
echo "written to $results" >&2
