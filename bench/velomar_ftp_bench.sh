#!/usr/bin/env bash
# FTP download benchmark: Velomar's terminal mode against aria2c and curl, all
# fetching one file from a vsftpd that this script starts on 127.0.0.1 with
# its own configuration in a temp folder (anonymous, passive ports on
# 127.0.0.1, run by the launching user, stopped at the end).
#
# For each size (default 256 MiB and 1 GiB, to show that memory stays flat):
# `velomar --headless URL` with the first-run settings (3 engines) against
# `aria2c -x3 -s3` and `curl`. A second Velomar line ("velomar-1/3") shows the
# same run with "FTP.MaxRangeSize" 0, so that each engine fetches a third of
# the file instead of logging in anew for every 200 KiB range of the first-run
# settings. Each case runs RUNS rounds (default 3, the three
# programs one after the other) and prints the median wall time, CPU time
# (user + system) and peak resident memory of each program and Velomar's
# ratios to aria2c. Every download is compared with its source.
#
# Usage: bench/velomar_ftp_bench.sh [path/to/velomar]   (default build/bin/velomar;
#        measure an optimised build: -DCMAKE_BUILD_TYPE=Release)
# Environment: RUNS (3), SIZES_MIB ("256 1024"), KEEP=1 (keep the temp folder).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
VELOMAR=${1:-$ROOT/build/bin/velomar}
RUNS=${RUNS:-3}
SIZES_MIB=${SIZES_MIB:-"256 1024"}
VSFTPD=/usr/sbin/vsftpd
TIME=/usr/bin/time

for tool in "$VSFTPD" "$TIME" aria2c curl python3 cmp; do
    command -v "$tool" >/dev/null || { echo "missing: $tool (run scripts/setup-deps)" >&2; exit 2; }
done
[[ -x "$VELOMAR" ]] || { echo "missing: $VELOMAR (build it first)" >&2; exit 2; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/velomar-ftp-bench-XXXXXX")
FTPD_PID=
cleanup() {
    if [[ -n "$FTPD_PID" ]]; then
        kill "$FTPD_PID" 2>/dev/null || true
        wait "$FTPD_PID" 2>/dev/null || true
    fi
    if [[ "${KEEP:-0}" == 1 ]]; then echo "kept $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT

# --- vsftpd ----------------------------------------------------------------
FILES=$WORK/root
mkdir -p "$FILES" "$WORK/empty"
chmod 755 "$FILES"
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
PORT=$(free_port)
PASV=$(free_port)
PASV_MAX=$((PASV + 200 > 65535 ? 65535 : PASV + 200))
cat >"$WORK/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$PORT
run_as_launching_user=YES
background=NO
seccomp_sandbox=NO
anonymous_enable=YES
no_anon_password=YES
local_enable=NO
write_enable=NO
anon_root=$FILES
secure_chroot_dir=$WORK/empty
pasv_enable=YES
pasv_address=127.0.0.1
pasv_min_port=$PASV
pasv_max_port=$PASV_MAX
max_clients=0
max_per_ip=0
xferlog_enable=NO
vsftpd_log_file=$WORK/vsftpd.log
CONF

echo "preparing files in $WORK ..." >&2
for mib in $SIZES_MIB; do
    head -c "$((mib * 1024 * 1024))" /dev/urandom >"$FILES/file$mib.bin"
done
echo small >"$FILES/tiny.txt"

"$VSFTPD" "$WORK/vsftpd.conf" &
FTPD_PID=$!
for _ in $(seq 1 200); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null; then break; fi
    sleep 0.05
done
BASE=ftp://127.0.0.1:$PORT

# --- measuring -------------------------------------------------------------
# measure <result file> <command...>: appends "wall cpu peakKiB status"
measure() {
    local out=$1
    shift
    local tf=$WORK/time.txt status=0
    "$TIME" -f "%e %U %S %M" -o "$tf" "$@" >"$WORK/last.log" 2>&1 || status=$?
    awk -v s="$status" '{ printf "%.2f %.2f %d %d\n", $1, $2 + $3, $4, s }' "$tf" >>"$out"
    return 0
}

median() { # column of a result file
    sort -n -k"$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { print v[int((NR + 1) / 2)] }'
}

failures() { awk '$4 != 0' "$1" | wc -l; }

line() { # name, results
    printf '  %-9s wall %7ss  cpu %7ss  peak %7d KiB  failed runs %s\n' \
        "$1" "$(median "$2" 1)" "$(median "$2" 2)" "$(median "$2" 3)" "$(failures "$2")"
}

check_same() { # downloaded, source
    if ! cmp -s "$1" "$2"; then
        echo "MISMATCH: $1 differs from $2" >&2
        return 1
    fi
}

# One timed terminal-mode run with first-run settings in a fresh folder, $d.
run_velomar() {
    local out=$1
    shift
    d=$WORK/run-velomar
    rm -rf "$d"
    mkdir -p "$d/registry"
    VELOMAR_PROGRAM_PATH=$d/velomar REGISTRY_DIR=$d/registry QT_QPA_PLATFORM=offscreen \
        measure "$out" "$VELOMAR" --headless "$@"
}
# The same with the first-run settings written by a first, untimed run of a
# small file, then "FTP.MaxRangeSize" set to 0 (ranges of a third of the file).
run_velomar_thirds() {
    local out=$1
    shift
    d=$WORK/run-velomar
    rm -rf "$d"
    mkdir -p "$d/registry"
    VELOMAR_PROGRAM_PATH=$d/velomar REGISTRY_DIR=$d/registry QT_QPA_PLATFORM=offscreen \
        "$VELOMAR" --headless "$BASE/tiny.txt" >/dev/null 2>&1
    sed -i 's/^FTP\.MaxRangeSize=.*/FTP.MaxRangeSize=0/I' "$d/velomar.ini"
    VELOMAR_PROGRAM_PATH=$d/velomar REGISTRY_DIR=$d/registry QT_QPA_PLATFORM=offscreen \
        measure "$out" "$VELOMAR" --headless "$@"
}
fresh() {
    d=$WORK/run-$1
    rm -rf "$d"
    mkdir -p "$d"
}

for mib in $SIZES_MIB; do
    src=$FILES/file$mib.bin
    v=$WORK/v$mib.txt t=$WORK/t$mib.txt a=$WORK/a$mib.txt c=$WORK/c$mib.txt
    : >"$v"
    : >"$t"
    : >"$a"
    : >"$c"
    for r in $(seq 1 "$RUNS"); do
        run_velomar "$v" "$BASE/file$mib.bin"
        check_same "$d/Download/file$mib.bin" "$src" || sed -i '$ s/ 0$/ 99/' "$v"
        rm -rf "$d"
        run_velomar_thirds "$t" "$BASE/file$mib.bin"
        check_same "$d/Download/file$mib.bin" "$src" || sed -i '$ s/ 0$/ 99/' "$t"
        rm -rf "$d"
        fresh aria2c
        measure "$a" aria2c --no-conf -q -x3 -s3 --file-allocation=none -d "$d" "$BASE/file$mib.bin"
        check_same "$d/file$mib.bin" "$src" || sed -i '$ s/ 0$/ 99/' "$a"
        rm -rf "$d"
        fresh curl
        measure "$c" curl -s -o "$d/file$mib.bin" "$BASE/file$mib.bin"
        check_same "$d/file$mib.bin" "$src" || sed -i '$ s/ 0$/ 99/' "$c"
        rm -rf "$d"
        echo "  $mib MiB: round $r done" >&2
    done
    printf '\none file of %s MiB over FTP (%s runs each, medians)\n' "$mib" "$RUNS"
    line aria2c "$a"
    line curl "$c"
    line velomar "$v"
    line velomar-1/3 "$t"
    awk -v vw="$(median "$v" 1)" -v aw="$(median "$a" 1)" -v vc="$(median "$v" 2)" \
        -v ac="$(median "$a" 2)" 'BEGIN {
        printf "  velomar/aria2c: wall %.2f  cpu %.2f\n",
            (aw > 0 ? vw / aw : 0), (ac > 0 ? vc / ac : 0) }'
done
