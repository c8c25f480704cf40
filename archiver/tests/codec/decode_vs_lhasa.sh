#!/usr/bin/env bash
# The lh5 decoder's speed beside lhasa's on the benchmark's 100 MiB generated file:
#   bash archiver/tests/codec/decode_vs_lhasa.sh BUILD_NATIVE_DIR [PAIRS]
# Packs the file with unlha (-lh5-), cuts the member's stream out of the archive,
# then runs paired, interleaved whole processes: codec_bench -d (read the stream,
# decode, CRC-16), `lha t` (read, decode, CRC) and `lha x` (the same, writing the
# file). Prints each run's wall and user CPU time, the medians and the medians of
# the paired ratios (ours / theirs): on a shared machine only the ratios mean
# anything.
set -euo pipefail
build=$(cd "${1:?usage: decode_vs_lhasa.sh BUILD_NATIVE_DIR [PAIRS]}" && pwd)
pairs=${2:-7}
for tool in "$build/unlha" "$build/zubo_bench_gen" "$build/codec_bench" /usr/bin/lha /usr/bin/time; do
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
# Our decoder must give the header's CRC-16 (offset 21) before it is timed.
crc=$(printf '%04x' "$(u16 "$work/big.lzh" 21)")
"$build/codec_bench" -d "$orig" -5 "$work/big.lh5" | tee "$work/check"
grep -q "crc $crc " "$work/check" || { echo "our decoder did not give the member's CRC $crc" >&2; exit 1; }

# timed CMD...: "WALL USER" seconds of one run.
timed() {
  /usr/bin/time -f '%e %U' -o "$work/time" "$@" > /dev/null 2>&1
  tail -1 "$work/time"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
for f in ours t x rt rx cpu_rt cpu_rx; do : > "$work/$f.s"; done
for i in $(seq "$pairs"); do
  read -r o ou < <(timed "$build/codec_bench" -d "$orig" -5 "$work/big.lh5")
  read -r t tu < <(timed lha t "$work/big.lzh")
  rm -f "$work/x/mixed.bin"
  read -r x xu < <(cd "$work/x" && timed lha xq "$work/big.lzh")
  cmp -s "$work/x/mixed.bin" "$work/src/mixed.bin" || { echo "lha x extracted other bytes" >&2; exit 1; }
  echo "$o" >> "$work/ours.s"
  echo "$t" >> "$work/t.s"
  echo "$x" >> "$work/x.s"
  awk "BEGIN { print $o / $t }" >> "$work/rt.s"
  awk "BEGIN { print $o / $x }" >> "$work/rx.s"
  awk "BEGIN { print $ou / $tu }" >> "$work/cpu_rt.s"
  awk "BEGIN { print $ou / $xu }" >> "$work/cpu_rx.s"
  printf '  pair %d: ours %s s (cpu %s)   lha t %s s (cpu %s)   lha x %s s (cpu %s)\n' "$i" "$o" "$ou" "$t" "$tu" "$x" "$xu"
done
m() { median < "$work/$1.s"; }
printf 'medians (wall): ours %s s, lha t %s s, lha x %s s\n' "$(m ours)" "$(m t)" "$(m x)"
printf 'paired ratios, median: wall ours / lha t = %.3f, ours / lha x = %.3f; cpu ours / lha t = %.3f, ours / lha x = %.3f\n' \
  "$(m rt)" "$(m rx)" "$(m cpu_rt)" "$(m cpu_rx)"
