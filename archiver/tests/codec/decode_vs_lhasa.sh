#!/usr/bin/env bash
# The lh5 decoder's speed beside lhasa's on the benchmark's 100 MiB generated file:
#   bash archiver/tests/codec/decode_vs_lhasa.sh BUILD_NATIVE_DIR [PAIRS]
# Packs the file with unlha (-lh5-), cuts the member's stream out of the archive,
# then runs paired, interleaved whole processes: codec_bench -d (read the stream,
# decode, CRC-16), `lha t` (read, decode, CRC) and `lha x` (the same, writing the
# file). Prints each run's wall time, the medians and the medians of the paired
# ratios (ours / theirs): on a shared machine only the ratios mean anything.
set -euo pipefail
build=$(cd "${1:?usage: decode_vs_lhasa.sh BUILD_NATIVE_DIR [PAIRS]}" && pwd)
pairs=${2:-7}
for tool in "$build/unlha" "$build/zubo_bench_gen" "$build/codec_bench" /usr/bin/lha; do
  [ -x "$tool" ] || { echo "missing $tool" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/zubo-decode-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/src" "$work/x"
"$build/zubo_bench_gen" 100 > "$work/src/mixed.bin"
orig=$(stat -c %s "$work/src/mixed.bin")
"$build/unlha" a "$work/big.lzh" "$work/src/" "mixed.bin" > /dev/null
# One level-2 member: header size at offset 0, compressed size at offset 7.
u16() { od -An -tu2 -j "$2" -N2 "$1" | tr -d ' '; }
u32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }
hdr=$(u16 "$work/big.lzh" 0)
comp=$(u32 "$work/big.lzh" 7)
tail -c +$((hdr + 1)) "$work/big.lzh" | head -c "$comp" > "$work/big.lh5"
echo "stream: $comp bytes of -lh5- for $orig bytes"

now() { date +%s.%N; }
timed() {
  local t0 t1
  t0=$(now)
  "$@" > /dev/null 2>&1
  t1=$(now)
  awk "BEGIN { printf \"%.4f\\n\", $t1 - $t0 }"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
: > "$work/ours"; : > "$work/t"; : > "$work/x"; : > "$work/rt"; : > "$work/rx"
for i in $(seq "$pairs"); do
  o=$(timed "$build/codec_bench" -d "$orig" -5 "$work/big.lh5")
  t=$(timed lha t "$work/big.lzh")
  rm -f "$work/x/mixed.bin"
  x=$(timed sh -c "cd '$work/x' && lha xq '$work/big.lzh'")
  echo "$o" >> "$work/ours"; echo "$t" >> "$work/t"; echo "$x" >> "$work/x"
  awk "BEGIN { print $o / $t }" >> "$work/rt"
  awk "BEGIN { print $o / $x }" >> "$work/rx"
  printf '  pair %d: ours %s s   lha t %s s   lha x %s s\n' "$i" "$o" "$t" "$x"
done
printf 'medians: ours %s s, lha t %s s, lha x %s s\n' "$(median < "$work/ours")" "$(median < "$work/t")" "$(median < "$work/x")"
printf 'paired ratios (median): ours / lha t = %.3f, ours / lha x = %.3f\n' "$(median < "$work/rt")" "$(median < "$work/rx")"
