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
#   threads: the corpus, the 100 MiB file and the same bytes as 50 files of 2 MiB and
#   as 200 of 0.5 MiB, each on 1, 2 and 8 threads (UNLHA_THREADS) and on the default
#   (the processors unlha may use), beside gzip in the same rounds:
#                                          100 MiB: serial share 2 x T2 / T1 - 1 <= 5 %,
#                                          T8 <= 1.05 x T2; both splits <= 1.15 x the
#                                          one file (default threads); every run's peak
#                                          memory within its budget, 16 MiB + 12 MiB
#                                          per thread (archiver/README.md)
#   100 MB of random bytes                 time <= 3 x a durable copy (cp, then sync of the copy)
#   200 random 500 KB files in a folder    time <= 3 x cp -r, then sync of the copies
#   200 MiB of long runs of single bytes   time <= 1 x gzip -1 -c
#   1 GiB of one byte value                archive <= 8 KiB; time <= 1 x gzip -1 -c
#   20,000 small files of 4,000 bytes      (memory only)
#   every unlha run                        peak memory <= 64 MiB
# BENCH_PAIRS (default 5) and BENCH_BIG_PAIRS (default 3, for the cases of 100 MB
# and more) set the number of paired runs (rounds, for the thread cases: each
# round runs the yardstick and then every thread count, in an order that turns
# round by round).
set -euo pipefail

build=$(cd "${1:?usage: run.sh BUILD_NATIVE_DIR}" && pwd)
unlha="$build/unlha"
gen="$build/zubo_bench_gen"
for tool in "$unlha" "$gen" "$build/codec_bench"; do
  [ -x "$tool" ] || { echo "missing $tool: build the native tree first" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "missing /usr/bin/time (package time)" >&2; exit 1; }
pairs=${BENCH_PAIRS:-5}
# BENCH_ONLY names the sections to run (corpus big threads incompressible runs
# extract small; all by default), e.g. BENCH_ONLY=threads for the thread rounds.
want() { [ -z "${BENCH_ONLY:-}" ] || [[ " $BENCH_ONLY " == *" $1 "* ]]; }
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
# run_threads THREADS ARCHIVE ARGS...: run_unlha with UNLHA_THREADS=THREADS ("" for
# the default); its peak memory goes to $work/kb.
run_threads() {
  local threads=$1
  shift
  local saved=$mem_kb
  mem_kb=0
  if [ -n "$threads" ]; then
    UNLHA_THREADS=$threads run_unlha "$@"
  else
    run_unlha "$@"
  fi
  echo "$mem_kb" > "$work/kb"
  [ "$saved" -gt "$mem_kb" ] && mem_kb=$saved
  return 0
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

# The yardsticks of the corpus and of the generated file, which the thread rounds
# use too.
o_corpus() { run_other sh -c 'gzip -9 -c "$@" > "$0"' "$work/t.gz" "${files[@]/#/$corpus/}"; }
o_big() { run_other sh -c 'gzip -6 -c "$1" > "$0"' "$work/big.gz" "$work/big/mixed.bin"; }

echo "unlha:  $unlha"
echo "disk:   $work ($(df -h --output=source,fstype "$work" | tail -1 | tr -s ' '))"
echo "pairs:  $pairs (large cases $big_pairs); load now: $(cut -d' ' -f1-3 /proc/loadavg)"
echo

# --- corpus ------------------------------------------------------------------------
if want corpus; then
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
paired "corpus" "$pairs" 0.45 "gzip -9 -c" u_corpus o_corpus
mem_line "corpus"
echo
fi

# --- one large compressible file ------------------------------------------------------
if want big; then
mkdir "$work/big"
"$gen" 100 > "$work/big/mixed.bin"
echo "one generated file, $(stat -c %s "$work/big/mixed.bin") bytes (zubo_bench_gen 100)"
u_big() { run_unlha "$work/big.lzh" "$work/big/" "mixed.bin"; }
paired "100 MiB generated" "$big_pairs" 0.65 "gzip -6 -c" u_big o_big
size_line "100 MiB generated" "$(stat -c %s "$work/big.lzh")" 25630000
printf '  %-24s         %12s bytes\n' "gzip -6" "$(stat -c %s "$work/big.gz")"
mem_line "100 MiB generated"
echo
fi

# --- threads ------------------------------------------------------------------------------
if want threads; then
# The corpus, the 100 MiB file, and the same bytes split into 50 files of 2 MiB and into
# 200 of 0.5 MiB, on 1, 2 and 8 threads and on the default count, beside gzip in the same
# rounds. Each round runs the yardstick first, then every (case, threads) run in an order
# that moves on by one each round, so that no setting always runs first or last.
default_threads=$(nproc)
thread_list="1 2 8"
case " $thread_list " in *" $default_threads "*) ;; *) thread_list="$thread_list $default_threads" ;; esac
budget_mib() { echo $((16 + 12 * $1)); }  # the memory budget of archiver/README.md
[ -f "$work/big/mixed.bin" ] || { mkdir -p "$work/big" && "$gen" 100 > "$work/big/mixed.bin"; }
mkdir "$work/s50" "$work/s200"
(cd "$work/s50" && split -b 2097152 -d -a 3 "$work/big/mixed.bin" f)
(cd "$work/s200" && split -b 524288 -d -a 3 "$work/big/mixed.bin" f)
echo "threads: $thread_list (default $default_threads: the processors unlha may use; $(nproc --all) on the machine)"
mkdir "$work/res"
# threads_rounds ROUNDS YARD_FN CASE...: CASE is a name whose u_threads_NAME runs unlha.
threads_rounds() {
  local rounds=$1 yard_fn=$2 r i k
  shift 2
  local runs=()
  for c in "$@"; do for th in $thread_list; do runs+=("$c:$th"); done; done
  for ((r = 0; r < rounds; r++)); do
    "$yard_fn"
    cat "$work/t" >> "$work/res/yard.$yard_fn"
    for ((i = 0; i < ${#runs[@]}; i++)); do
      k=${runs[$(((i + r) % ${#runs[@]}))]}
      "u_threads_${k%%:*}" "${k#*:}"
      # the round's time, and the peak memory of every run of the setting
      echo "$r $(cat "$work/t")" >> "$work/res/$k"
      echo "$(cat "$work/kb")" >> "$work/res/$k.kb"
    done
  done
}
# The median time of a setting; the median over rounds of a ratio of two settings.
tmed() { awk '{ print $2 }' "$work/res/$1" | median; }
pmed() {  # A B: median of A / B round by round (B may be a yardstick file of plain times)
  if [ -f "$work/res/yard.$2" ]; then
    paste -d' ' "$work/res/$1" "$work/res/yard.$2" | awk '{ print $2 / $3 }' | median
  else
    paste -d' ' "$work/res/$1" "$work/res/$2" | awk '{ print $2 / $4 }' | median
  fi
}
peak_mib() { sort -n "$work/res/$1.kb" | tail -1 | awk '{ printf "%.1f", $1 / 1024 }'; }
threads_table() {  # YARD_FN YARD_NAME CASE...
  local yard=$1 name=$2 c th y
  shift 2
  y=$(median < "$work/res/yard.$yard")
  printf '  %-20s %7s %10s   %-22s %s\n' "case" "threads" "unlha s" "ratio to $name (rounds)" "peak MiB (budget)"
  for c in "$@"; do
    for th in $thread_list; do
      printf '  %-20s %7s %10.3f   %-22s %s (%s)\n' "$c" "$th" "$(tmed "$c:$th")" \
        "$(printf '%.3f (%.3f)' "$(calc "$(tmed "$c:$th") / $y")" "$(pmed "$c:$th" "$yard")")" \
        "$(peak_mib "$c:$th")" "$(budget_mib "$th")"
      local ok
      ok=$(pass "$(peak_mib "$c:$th")" "$(budget_mib "$th")")
      verdict "$c, $th threads, memory within budget" "$ok"
    done
  done
  printf '  %-20s %7s %10.3f\n' "$name" "" "$y"
}

u_threads_corpus() { run_threads "$1" "$work/t.lzh" "$corpus/" ""; }
u_threads_100MiB() { run_threads "$1" "$work/big.lzh" "$work/big/" "mixed.bin"; }
u_threads_50x2MiB() { run_threads "$1" "$work/s50.lzh" "$work/s50/" ""; }
u_threads_200x05MiB() { run_threads "$1" "$work/s200.lzh" "$work/s200/" ""; }
y_gzip9_corpus() { o_corpus; }
y_gzip6_100MiB() { o_big; }
threads_rounds "$pairs" y_gzip9_corpus corpus
threads_rounds "$big_pairs" y_gzip6_100MiB 100MiB 50x2MiB 200x05MiB
echo "  medians; ratios as median / median (and the median of the rounds' ratios)"
threads_table y_gzip9_corpus "gzip -9" corpus
threads_table y_gzip6_100MiB "gzip -6" 100MiB 50x2MiB 200x05MiB
# The serial share of the corpus (a few large files among small ones) beside the
# split files' (many of one size): the order the files start in decides the first.
for c in 100MiB corpus 50x2MiB 200x05MiB; do
  share=$(calc "2 * $(tmed "$c:2") / $(tmed "$c:1") - 1")
  paired=$(paste -d' ' "$work/res/$c:2" "$work/res/$c:1" | awk '{ print 2 * $2 / $4 - 1 }' | median)
  if [ "$c" = 100MiB ]; then
    ok=$(pass "$share" 0.05)
    printf '  %-44s %6.1f %% (rounds %.1f %%)   bar <= 5 %%: %s\n' "serial share, 100 MiB (2 x T2 / T1 - 1)" \
      "$(calc "100 * $share")" "$(calc "100 * $paired")" "$ok"
    verdict "100 MiB, serial share" "$ok"
  else
    printf '  %-44s %6.1f %% (rounds %.1f %%)\n' "serial share, $c" "$(calc "100 * $share")" "$(calc "100 * $paired")"
  fi
done
r82=$(pmed "100MiB:8" "100MiB:2")
ok=$(pass "$r82" 1.05)
printf '  %-44s %6.3f (medians %.3f)   bar <= 1.05: %s\n' "100 MiB, 8 threads / 2 threads" "$r82" \
  "$(calc "$(tmed "100MiB:8") / $(tmed "100MiB:2")")" "$ok"
verdict "100 MiB, 8 threads on $(nproc) processors" "$ok"
for c in 50x2MiB 200x05MiB; do
  r=$(pmed "$c:$default_threads" "100MiB:$default_threads")
  ok=$(pass "$r" 1.15)
  printf '  %-44s %6.3f (medians %.3f)   bar <= 1.15: %s\n' "$c / one file, $default_threads threads" "$r" \
    "$(calc "$(tmed "$c:$default_threads") / $(tmed "100MiB:$default_threads")")" "$ok"
  verdict "$c against one file" "$ok"
done
printf '  %-24s archives: 100 MiB %s, 50 x 2 MiB %s, 200 x 0.5 MiB %s bytes\n' "threads" \
  "$(stat -c %s "$work/big.lzh")" "$(stat -c %s "$work/s50.lzh")" "$(stat -c %s "$work/s200.lzh")"
rm -rf "$work/big" "$work/big.lzh" "$work/big.gz" "$work/s50" "$work/s200" "$work/s50.lzh" "$work/s200.lzh" "$work/res"
echo
fi

# --- incompressible data ----------------------------------------------------------------
if want incompressible; then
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
fi

# --- long runs ----------------------------------------------------------------------------
if want runs; then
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
fi

# --- extracting and testing (x, t) -------------------------------------------------------
if want extract; then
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
fi

# --- many small files ------------------------------------------------------------------------
if want small; then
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
fi

echo "verdicts:"
fails=0
for v in "${verdicts[@]}"; do
  echo "  $v"
  case $v in *FAIL) fails=$((fails + 1)) ;; esac
done
echo "$fails of ${#verdicts[@]} bars missed"
