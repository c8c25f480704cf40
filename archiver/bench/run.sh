#!/usr/bin/env bash
# Archiver benchmark: bash archiver/bench/run.sh BUILD_NATIVE_DIR   (make bench)
# The corpus is ../shared/corpus beside the checkout, or the folder ZUBO_CORPUS names.
#
# Whole processes, measured from outside, each figure beside a standard tool run on
# the same data in the same run: paired runs (unlha, then the yardstick, repeated),
# the median of each side and of the paired ratios. Peak memory (maximum resident
# set) of every unlha run. Cases and bars:
#   corpus (the shared corpus, 11 files)   archive <= 1,045,000 bytes; time <= 0.45 x gzip -9 -c
#   one 100 MiB generated file             archive <= 25,630,000 bytes; time <= 0.65 x gzip -6 -c
#   100 MB of random bytes                 time <= 3 x a durable copy (cp, then sync of the copy)
#   200 random 500 KB files in a folder    time <= 3 x cp -r, then sync of the copies
#   200 MiB of long runs of single bytes   time <= 1 x gzip -1 -c
#   1 GiB of one byte value                archive <= 8 KiB; time <= 1 x gzip -1 -c
#   20,000 small files of 4,000 bytes      (memory only)
#   every unlha run                        peak memory <= 64 MiB
# BENCH_PAIRS (default 5) and BENCH_BIG_PAIRS (default 3, for the cases of 100 MB
# and more) set the number of paired runs.
set -euo pipefail

build=$(cd "${1:?usage: run.sh BUILD_NATIVE_DIR}" && pwd)
unlha="$build/unlha"
gen="$build/zubo_bench_gen"
for tool in "$unlha" "$gen" "$build/codec_bench"; do
  [ -x "$tool" ] || { echo "missing $tool: build the native tree first" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "missing /usr/bin/time (package time)" >&2; exit 1; }
pairs=${BENCH_PAIRS:-5}
big_pairs=${BENCH_BIG_PAIRS:-3}

# The corpus: ZUBO_CORPUS, or shared/corpus beside the checkout (for a git worktree,
# beside the main checkout it belongs to).
here=$(cd "$(dirname "$0")" && pwd)
if [ -n "${ZUBO_CORPUS:-}" ]; then
  corpus=$ZUBO_CORPUS
else
  common=$(cd "$here" && git rev-parse --path-format=absolute --git-common-dir 2>/dev/null) ||
    common="$here/../../.git"
  corpus="$(dirname "$common")/../shared/corpus"
fi
[ -d "$corpus" ] || { echo "no corpus in $corpus: set ZUBO_CORPUS to its folder" >&2; exit 1; }
corpus=$(cd "$corpus" && pwd)
mapfile -t files < <(cd "$corpus" && ls)

# The data, the archives and the copies live on the same disk (TMPDIR, else /tmp).
work=$(mktemp -d "${TMPDIR:-/tmp}/zubo-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.6f\\n\", $* }"; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
pass() { awk -v v="$1" -v bar="$2" 'BEGIN { print (v <= bar) ? "PASS" : "FAIL" }'; }
verdicts=()
verdict() { verdicts+=("$1: $2"); }

mem_kb=0   # peak of the unlha runs of the current case
# run_unlha ARCHIVE ARGS...: one unlha run from scratch; its wall time goes to $work/t.
run_unlha() {
  local arc=$1
  shift
  rm -f "$arc"
  local t0 t1 kb
  t0=$(now)
  /usr/bin/time -f %M -o "$work/mem" "$unlha" a "$arc" "$@"
  t1=$(now)
  kb=$(tail -1 "$work/mem")
  [ "$kb" -gt "$mem_kb" ] && mem_kb=$kb
  calc "$t1 - $t0" > "$work/t"
}
# run_other CMD...: one yardstick run; its wall time goes to $work/t.
run_other() {
  local t0 t1
  t0=$(now)
  "$@"
  t1=$(now)
  calc "$t1 - $t0" > "$work/t"
}

# paired LABEL N BAR YARDSTICK_NAME UNLHA_FN OTHER_FN: N interleaved pairs.
paired() {
  local label=$1 n=$2 bar=$3 yard=$4 ufn=$5 ofn=$6 i tu to
  : > "$work/tu"
  : > "$work/to"
  : > "$work/r"
  for ((i = 0; i < n; i++)); do
    "$ufn"
    tu=$(cat "$work/t")
    "$ofn"
    to=$(cat "$work/t")
    echo "$tu" >> "$work/tu"
    echo "$to" >> "$work/to"
    calc "$tu / $to" >> "$work/r"
  done
  local mu mo ratio
  mu=$(median < "$work/tu")
  mo=$(median < "$work/to")
  ratio=$(calc "$mu / $mo")
  local ok
  ok=$(pass "$ratio" "$bar")
  printf '  %-24s unlha %8.3f s   %-16s %8.3f s   ratio %.3f (paired %.3f, %d pairs)   bar <= %s x: %s\n' \
    "$label" "$mu" "$yard" "$mo" "$ratio" "$(median < "$work/r")" "$n" "$bar" "$ok"
  verdict "$label, time" "$ok"
}

size_line() {  # LABEL BYTES BAR
  local ok
  ok=$(pass "$2" "$3")
  printf '  %-24s archive %12s bytes   bar <= %s: %s\n' "$1" "$2" "$3" "$ok"
  verdict "$1, size" "$ok"
}

mem_line() {  # LABEL
  local ok
  ok=$(pass "$mem_kb" 65536)
  printf '  %-24s peak memory %.1f MiB   bar <= 64 MiB: %s\n' "$1" "$(calc "$mem_kb / 1024")" "$ok"
  verdict "$1, memory" "$ok"
  mem_kb=0
}

method_of() {  # ARCHIVE: the methods of its members, counted
  "$unlha" l "$1" | awk '{ print $1 }' | grep -- '^-lh' | sort | uniq -c | tr '\n' ' ' | sed 's/  */ /g'
}

echo "unlha:  $unlha"
echo "disk:   $work ($(df -h --output=source,fstype "$work" | tail -1 | tr -s ' '))"
echo "pairs:  $pairs (large cases $big_pairs); load now: $(cut -d' ' -f1-3 /proc/loadavg)"
echo

# --- corpus ------------------------------------------------------------------------
echo "corpus: $corpus (${#files[@]} files, $(cat "$corpus"/* | wc -c) bytes)"
declare -A size
for z in -z2 -z6 -z7; do
  rm -f "$work/a.lzh"
  "$unlha" a "$z" "$work/a.lzh" "$corpus/" ""
  size[$z]=$(stat -c %s "$work/a.lzh")
done
size_line "corpus, -lh5-" "${size[-z2]}" 1045000
printf '  %-24s archive %12s bytes\n' "corpus, -lh6- (-z6)" "${size[-z6]}"
printf '  %-24s archive %12s bytes\n' "corpus, -lh7- (-z7)" "${size[-z7]}"
printf '  %-24s         %12s bytes\n' "gzip -9 (concatenation)" "$(cat "${files[@]/#/$corpus/}" | gzip -9 -c | wc -c)"
# Where the -lh5- bits go, and the floor for the chosen literals and matches if every
# code had its ideal fractional length and tables were free.
echo "  codec output, -lh5-, all files:"
"$build/codec_bench" -5 -s "${files[@]/#/$corpus/}" | tail -1 | tr ';' '\n' | sed 's/^ */    /'
u_corpus() { run_unlha "$work/t.lzh" "$corpus/" ""; }
o_corpus() { run_other sh -c 'gzip -9 -c "$@" > "$0"' "$work/t.gz" "${files[@]/#/$corpus/}"; }
paired "corpus" "$pairs" 0.45 "gzip -9 -c" u_corpus o_corpus
mem_line "corpus"
echo

# --- one large compressible file ------------------------------------------------------
mkdir "$work/big"
"$gen" 100 > "$work/big/mixed.bin"
echo "one generated file, $(stat -c %s "$work/big/mixed.bin") bytes (zubo_bench_gen 100)"
u_big() { run_unlha "$work/big.lzh" "$work/big/" "mixed.bin"; }
o_big() { run_other sh -c 'gzip -6 -c "$1" > "$0"' "$work/big.gz" "$work/big/mixed.bin"; }
paired "100 MiB generated" "$big_pairs" 0.65 "gzip -6 -c" u_big o_big
size_line "100 MiB generated" "$(stat -c %s "$work/big.lzh")" 25630000
printf '  %-24s         %12s bytes\n' "gzip -6" "$(stat -c %s "$work/big.gz")"
mem_line "100 MiB generated"
rm -rf "$work/big" "$work/big.lzh" "$work/big.gz"
echo

# --- incompressible data ----------------------------------------------------------------
# A durable copy: the copy is on the disk when sync returns, as the archive is when
# unlha returns.
mkdir "$work/rnd" "$work/photos"
head -c 100000000 /dev/urandom > "$work/rnd/random.bin"
for i in $(seq -w 1 200); do head -c 500000 /dev/urandom > "$work/photos/IMG_$i.JPG"; done
echo "incompressible: 100,000,000 random bytes; 200 random files of 500,000 bytes"
u_rnd() { run_unlha "$work/rnd.lzh" "$work/rnd/" "random.bin"; }
o_rnd() {
  rm -f "$work/copy.bin"
  run_other sh -c 'cp "$0" "$1" && sync "$1"' "$work/rnd/random.bin" "$work/copy.bin"
}
paired "100 MB random" "$big_pairs" 3 "cp+sync" u_rnd o_rnd
printf '  %-24s members: %s\n' "100 MB random" "$(method_of "$work/rnd.lzh")"
mem_line "100 MB random"
rm -f "$work/rnd.lzh" "$work/copy.bin"
u_photos() { run_unlha "$work/photos.lzh" "$work/" "photos"; }
o_photos() {
  rm -rf "$work/copies"
  run_other sh -c 'cp -r "$0" "$1" && sync "$1"/*' "$work/photos" "$work/copies"
}
paired "200 x 500 KB random" "$big_pairs" 3 "cp -r+sync" u_photos o_photos
printf '  %-24s members: %s\n' "200 x 500 KB random" "$(method_of "$work/photos.lzh")"
mem_line "200 x 500 KB random"
rm -rf "$work/rnd" "$work/photos" "$work/copies" "$work/photos.lzh"
echo

# --- long runs ----------------------------------------------------------------------------
mkdir "$work/runs" "$work/byte"
"$gen" runs 200 > "$work/runs/runs.bin"
head -c 1073741824 /dev/zero > "$work/byte/zero.bin"
echo "long runs: 200 MiB of runs of 1 KiB to 1 MiB (zubo_bench_gen runs 200); 1 GiB of one byte"
u_runs() { run_unlha "$work/runs.lzh" "$work/runs/" "runs.bin"; }
o_runs() { run_other sh -c 'gzip -1 -c "$1" > "$0"' "$work/runs.gz" "$work/runs/runs.bin"; }
paired "200 MiB of runs" "$big_pairs" 1 "gzip -1 -c" u_runs o_runs
printf '  %-24s archive %12s bytes; gzip -1 %s bytes\n' "200 MiB of runs" "$(stat -c %s "$work/runs.lzh")" \
  "$(stat -c %s "$work/runs.gz")"
mem_line "200 MiB of runs"
u_byte() { run_unlha "$work/byte.lzh" "$work/byte/" "zero.bin"; }
o_byte() { run_other sh -c 'gzip -1 -c "$1" > "$0"' "$work/byte.gz" "$work/byte/zero.bin"; }
paired "1 GiB of one byte" "$big_pairs" 1 "gzip -1 -c" u_byte o_byte
size_line "1 GiB of one byte" "$(stat -c %s "$work/byte.lzh")" 8192
mem_line "1 GiB of one byte"
rm -rf "$work/runs" "$work/byte" "$work/runs.lzh" "$work/byte.lzh" "$work/runs.gz" "$work/byte.gz"
echo

# --- extracting and testing (x, t) -------------------------------------------------------
# The 100 MiB generated file's archive extracted (x) and checked (t) beside lhasa on the
# same archive in the same run: x <= 1 x lha x, t <= 1 x lha t. A self-contained block:
# it makes its own file and archive. Peak memory of the x runs as for every unlha run.
command -v lha > /dev/null || { echo "missing lha (package lhasa)" >&2; exit 1; }
mkdir "$work/unpack"
"$gen" 100 > "$work/unpack/mixed.bin"
"$unlha" a "$work/unpack.lzh" "$work/unpack/" "mixed.bin"
echo "extracting: the 100 MiB generated file's archive, $(stat -c %s "$work/unpack.lzh") bytes, beside lhasa"
u_x() {
  rm -rf "$work/ux" && mkdir "$work/ux"
  local t0 t1 kb
  t0=$(now)
  /usr/bin/time -f %M -o "$work/mem" "$unlha" x "$work/unpack.lzh" "$work/ux" > /dev/null
  t1=$(now)
  kb=$(tail -1 "$work/mem")
  [ "$kb" -gt "$mem_kb" ] && mem_kb=$kb
  calc "$t1 - $t0" > "$work/t"
}
o_x() {
  rm -rf "$work/ox" && mkdir "$work/ox"
  run_other sh -c 'cd "$0" && lha xq "$1"' "$work/ox" "$work/unpack.lzh"
}
paired "x, 100 MiB generated" "$big_pairs" 1 "lha x" u_x o_x
cmp -s "$work/ux/mixed.bin" "$work/unpack/mixed.bin" || { echo "  x gave other bytes" >&2; verdict "x, same bytes" FAIL; }
u_t() { run_other sh -c '"$0" t "$1" > /dev/null' "$unlha" "$work/unpack.lzh"; }
o_t() { run_other lha tq "$work/unpack.lzh"; }
paired "t, 100 MiB generated" "$big_pairs" 1 "lha t" u_t o_t
mem_line "x, 100 MiB generated"
rm -rf "$work/unpack" "$work/ux" "$work/ox" "$work/unpack.lzh"
echo

# --- many small files ------------------------------------------------------------------------
mkdir "$work/small"
"$gen" 77 > "$work/small.src"
truncate -s 80000000 "$work/small.src"
(cd "$work/small" && split -b 4000 -d -a 5 "$work/small.src" f)
rm "$work/small.src"
echo "20,000 small files of 4,000 bytes in one folder (zubo_bench_gen 77, cut)"
run_unlha "$work/small.lzh" "$work/small/" ""
printf '  %-24s unlha %8.3f s   archive %s bytes\n' "20,000 small files" "$(cat "$work/t")" "$(stat -c %s "$work/small.lzh")"
mem_line "20,000 small files"
echo

echo "verdicts:"
fails=0
for v in "${verdicts[@]}"; do
  echo "  $v"
  case $v in *FAIL) fails=$((fails + 1)) ;; esac
done
echo "$fails of ${#verdicts[@]} bars missed"
