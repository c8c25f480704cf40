#!/usr/bin/env bash
# Archiver benchmark: bash archiver/bench/run.sh BUILD_NATIVE_DIR   (make bench)
# The corpus is ../shared/corpus beside the checkout, or the folder ZUBO_CORPUS names.
#
# Prints, for the eleven files of the shared corpus:
#   - the archive size with the default method (-lh5-), and with -lh6-/-lh7- for information;
#   - where the -lh5- bits go (tables, literals, lengths, positions, extra offset bits) and
#     the floor of ideal code lengths with free tables for the same literals and matches;
#   - whole-process time of `unlha a` against `gzip -9 -c` over the same files,
#     median of 7 paired runs, and their ratio;
#   - peak memory (maximum resident set) of unlha;
# and time and size for one generated file of about 200 MB, to show the cost growing
# linearly. The bar: archive <= 1,029,000 bytes, time <= 0.5 x gzip -9, memory <= 64 MiB.
set -euo pipefail

build=$(cd "${1:?usage: run.sh BUILD_NATIVE_DIR}" && pwd)
unlha="$build/unlha"
gen="$build/zubo_bench_gen"
for tool in "$unlha" "$gen" "$build/codec_bench"; do
  [ -x "$tool" ] || { echo "missing $tool: build the native tree first" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "missing /usr/bin/time (package time)" >&2; exit 1; }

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

work=$(mktemp -d "${TMPDIR:-/tmp}/zubo-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.6f\\n\", $* }"; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "corpus: $corpus (${#files[@]} files, $(cat "$corpus"/* | wc -c) bytes)"
echo "unlha:  $unlha"
echo

# --- sizes -------------------------------------------------------------------
declare -A size
for z in -z2 -z6 -z7; do
  rm -f "$work/a.lzh"
  "$unlha" a "$z" "$work/a.lzh" "$corpus/" "" 
  size[$z]=$(stat -c %s "$work/a.lzh")
done
lzh_ok=$([ "${size[-z2]}" -le 1029000 ] && echo PASS || echo FAIL)
printf '%-34s %12s bytes   (bar <= 1,029,000: %s)\n' "archive, -lh5- (default)" "${size[-z2]}" "$lzh_ok"
printf '%-34s %12s bytes\n' "archive, -lh6- (-z6)" "${size[-z6]}"
printf '%-34s %12s bytes\n' "archive, -lh7- (-z7)" "${size[-z7]}"
gz=$(cat "${files[@]/#/$corpus/}" | gzip -9 -c | wc -c)
printf '%-34s %12s bytes\n' "gzip -9 of the concatenation" "$gz"
echo
# Where the -lh5- bits go, and the floor for the chosen literals and matches if every
# code had its ideal fractional length and tables were free.
echo "codec output, -lh5-, all files:"
"$build/codec_bench" -5 -s "${files[@]/#/$corpus/}" | tail -1 | tr ';' '\n' | sed 's/^ */  /'
echo

# --- time: 7 paired whole-process runs ------------------------------------------
: > "$work/t_unlha"
: > "$work/t_gzip"
: > "$work/ratio"
for i in 1 2 3 4 5 6 7; do
  rm -f "$work/t.lzh"
  t0=$(now)
  "$unlha" a "$work/t.lzh" "$corpus/" ""
  t1=$(now)
  gzip -9 -c "${files[@]/#/$corpus/}" > "$work/t.gz"
  t2=$(now)
  calc "$t1 - $t0" >> "$work/t_unlha"
  calc "$t2 - $t1" >> "$work/t_gzip"
  calc "($t1 - $t0) / ($t2 - $t1)" >> "$work/ratio"
done
mu=$(median < "$work/t_unlha")
mg=$(median < "$work/t_gzip")
ratio=$(calc "$mu / $mg")
time_ok=$(awk -v r="$ratio" 'BEGIN { print (r <= 0.5) ? "PASS" : "FAIL" }')
printf '%-34s %9.3f s\n' "unlha a, median of 7" "$mu"
printf '%-34s %9.3f s\n' "gzip -9 -c, median of 7" "$mg"
printf '%-34s %9.3f     (median of paired ratios %.3f; bar <= 0.5: %s)\n' "ratio unlha / gzip" "$ratio" \
  "$(median < "$work/ratio")" "$time_ok"
echo

# --- peak memory ------------------------------------------------------------------
rm -f "$work/m.lzh"
/usr/bin/time -v "$unlha" a "$work/m.lzh" "$corpus/" "" 2> "$work/mem"
kb=$(awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' "$work/mem")
mem_ok=$([ "$kb" -le 65536 ] && echo PASS || echo FAIL)
printf '%-34s %9.1f MiB (bar <= 64 MiB: %s)\n' "peak memory, corpus" "$(calc "$kb / 1024")" "$mem_ok"

# --- one large generated file ---------------------------------------------------------
mkdir "$work/big"
"$gen" 200 > "$work/big/mixed.bin"
bytes=$(stat -c %s "$work/big/mixed.bin")
half="$work/half"
mkdir "$half"
head -c $((bytes / 2)) "$work/big/mixed.bin" > "$half/mixed.bin"
for dir in "$half" "$work/big"; do
  rm -f "$work/big.lzh"
  /usr/bin/time -v "$unlha" a "$work/big.lzh" "$dir/" "mixed.bin" 2> "$work/mem"
  secs=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' "$work/mem")
  kb=$(awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' "$work/mem")
  in=$(stat -c %s "$dir/mixed.bin")
  out=$(stat -c %s "$work/big.lzh")
  printf '%-34s %7.2f s  %11s -> %11s bytes (%.1f %%), %.1f MB/s, peak %.1f MiB\n' \
    "generated file, $((in >> 20)) MiB" "$secs" "$in" "$out" "$(calc "100 * $out / $in")" \
    "$(calc "$in / 1048576 / $secs")" "$(calc "$kb / 1024")"
done
rm -f "$work/t.gz"
t0=$(now)
gzip -9 -c "$work/big/mixed.bin" > "$work/big.gz"
t1=$(now)
printf '%-34s %7.2f s  %11s bytes\n' "gzip -9 of the same 200 MiB" "$(calc "$t1 - $t0")" "$(stat -c %s "$work/big.gz")"
echo
echo "bar: size $lzh_ok, time $time_ok, memory $mem_ok"
