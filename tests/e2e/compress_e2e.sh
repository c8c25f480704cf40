#!/usr/bin/env bash
# End to end: zubo.exe started under Wine with items on its command line,
# driven from outside (zubo_e2e_driver.exe), and its archive checked on the
# host with three independent decoders, lhasa, 7z and bsdtar.
#
#   compress_e2e.sh CASE DRIVER.EXE FOLDER [BUILD_DIR]
#   FOLDER holds zubo.exe and UNLHA32.DLL: a build tree, an unpacked release.
#   The Wine is the one for zubo.exe (32- or 64-bit, scripts/wine-env.sh, with
#   its prefix in BUILD_DIR); ZUBO_WINE and ZUBO_WINEPREFIX name another.
#   CASE: folders         Compress, then close: files, folders, a Shift-JIS name
#         lhd             the same with the "-lhd-" button checked: empty folders too
#         exit            compress-then-close: the program ends by itself with code 0
#         preset-name     the dialog confirmed as it opens: the archive is named
#                         新しい書庫 and lands in the first item's folder
#         not-an-archive  an existing file that is no archive is chosen: the
#                         archiver's error box, and the file stays as it was
#         own-names       names code page 932 lacks, handed over in UTF-16:
#                         café.txt (cafe.txt beside it) is refused with a box
#                         naming it, and neither file's bytes are packed; a
#                         file in a folder dé is packed under its own name; the
#                         folder menu with a café.txt inside is packed whole
#
# With ZUBO_E2E_HANDOFF=DIR the run stops after the Wine half and leaves its
# work in DIR/CASE for the decoders' half, run later (on another machine that
# sees the same paths) as
#   compress_e2e.sh --check DIR/CASE
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

fail() { echo "FAIL: $*" >&2; exit 1; }

if [ "$1" = --check ]; then
  work=$(cd "$2" && pwd)
  [ -f "$work/state" ] || fail "$work holds no finished Wine half"
  source "$work/state"
  phase=check
else
  case=$1 driver=$2 folder=$(cd "$3" && pwd)
  zubo=$folder/zubo.exe
  for f in "$zubo" "$folder/UNLHA32.DLL" "$driver"; do
    [ -f "$f" ] || fail "$f is missing"
  done
  arch=$(bash "$here/../../scripts/pe-arch.sh" "$zubo")
  source "$here/../../scripts/wine-env.sh" "${4:-${ZUBO_BUILD_DIR:-$here/../../build}}" "$arch"
  if [ -n "${ZUBO_E2E_HANDOFF:-}" ]; then
    phase=wine
    work=$ZUBO_E2E_HANDOFF/$case
    rm -rf "$work"
    mkdir -p "$work"
  else
    phase=both
    work=$(mktemp -d /tmp/zubo-e2e.XXXXXX)
  fi
fi
cleanup() {
  if [ "$phase" = both ]; then rm -rf "$work"; fi
  # Only a display of its own: the wineserver may serve cases beside this one.
  if [ -n "${ZUBO_XVFB_PID:-}" ]; then kill "$ZUBO_XVFB_PID" 2>/dev/null || true; fi
}
trap cleanup EXIT

# A host path as Wine's Z: drive shows it.
winpath() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }

# The Wine half: makes the items, drives the program, checks what it showed
# and left; sets archive and decoders (yes when there is an archive to read).
wine_half() {
  # The items: files, Shift-JIS names whose bytes hold 0x5C (表 = 95 5C,
  # ソ = 83 5C; the folder 一覧表 even ends in that byte), a folder with
  # subfolders and an empty folder inside, and a file from another folder.
  src=$work/src
  mkdir -p "$src/photos/2024/trip" "$src/photos/empty" "$src/photos/ソース" "$src/empty-top" "$src/一覧表" "$work/other"
  head -c 6000 /dev/urandom > "$src/a.bin"
  printf '表ソ 0x5C\r\n' > "$src/表ソ.txt"
  printf 'one\n' > "$src/photos/2024/one.txt"
  head -c 70000 /dev/urandom > "$src/photos/2024/trip/big.bin"
  : > "$src/photos/2024/trip/zero.txt"
  printf 'memo\n' > "$src/photos/ソース/memo.txt"
  printf 'list\n' > "$src/一覧表/ソ.txt"
  head -c 300 /dev/urandom > "$work/other/b.dat"
  items=("$src/a.bin" "$src/表ソ.txt" "$src/photos" "$src/一覧表" "$work/other/b.dat")
  [ "$case" = lhd ] && items+=("$src/empty-top")
  refused=()
  if [ "$case" = own-names ]; then
    mkdir -p "$src/dé" "$src/menu"
    printf 'acute\n' > "$src/café.txt"
    printf 'the best-fit twin\n' > "$src/cafe.txt"
    printf 'plain\n' > "$src/dé/plain.txt"
    printf 'in menu\n' > "$src/menu/café.txt"
    refused=("$src/café.txt")
    items=("$src/café.txt" "$src/dé/plain.txt" "$src/menu" "$src/a.bin")
  fi

  # What the archive should give back: each item under its own name, the
  # refused ones not at all.
  expected=$work/expected
  mkdir "$expected"
  for item in "${items[@]}"; do
    [[ " ${refused[*]} " == *" $item "* ]] || cp -a "$item" "$expected/"
  done
  # Without "-lhd-" only folders that lead to a file are stored.
  [ "$case" = lhd ] || find "$expected" -mindepth 1 -depth -type d -empty -delete

  archive=$work/out.lzh
  if [ "$case" = not-an-archive ]; then
    archive=$work/notes.lzh
    { printf 'not an archive\n'; head -c 4000 /dev/urandom; } > "$archive"
    cp "$archive" "$work/notes.before"
  fi

  typed=$(winpath "$archive")
  if [ "$case" = preset-name ]; then
    archive=$src/新しい書庫
    typed=-
  fi

  mode=compress
  [ "$case" = exit ] && mode=exit
  args=("$(winpath "$zubo")" "$mode" "$typed")
  [ "$case" = lhd ] && args+=(--lhd)
  args+=(--)
  for item in "${items[@]}"; do args+=("$(winpath "$item")"); done

  # Within a test run, the run's Wine session. On its own (cases side by side
  # under ctest), a display of its own and the prefix; Wine starts its services
  # with the first program, which keep its output open: they start here,
  # writing nowhere, so that the driver's output ends with the driver.
  if [ "${ZUBO_WINE_SESSION:-}" != "$WINEPREFIX" ]; then
    zubo_display || fail "no display"
    zubo_wine_prefix || fail "no Wine prefix"
    "$WINE" wineboot </dev/null >/dev/null 2>&1 || true
  fi

  "$WINE" "$driver" "${args[@]}" > "$work/driver.out" || fail "driver: $(cat "$work/driver.out")"
  iconv -f CP932 -t UTF-8 "$work/driver.out" | tr -d "\r" > "$work/seen"
  echo "== the program, as the driver saw it"; cat "$work/seen"
  grep -qx 'exit 0' "$work/seen" || fail "the program did not end with exit code 0"

  if [ "$case" = not-an-archive ]; then
    boxes=$(grep -c '^box' "$work/seen" || true)
    [ "$boxes" = 1 ] || fail "expected one box, saw $boxes"
    first=$(winpath "${items[0]}")
    prefix=$(printf 'box\tZubo エラー\t%s ファイル(フォルダ)の圧縮に失敗しました．\\n圧縮を中止します．(Unlha エラーコード = 0X' "$first")
    grep -qF -- "$prefix" "$work/seen" || fail "no archiver error box naming the first item"
    cmp "$work/notes.before" "$archive" || fail "the chosen file was changed"
    echo "PASS: $case"
    decoders=no
  elif [ "$case" = own-names ]; then
    boxes=$(grep -c '^box' "$work/seen" || true)
    [ "$boxes" = 1 ] || fail "expected one box, for café.txt alone; saw $boxes"
    # Named by its nearest form; Wine's best fit makes é an e.
    box=$(printf 'box\tZubo エラー\t%s\\nこのファイル(フォルダ)の名前には シフトJIS で表せない文字が有る為，' \
      "$(winpath "$src/cafe.txt")")
    grep -qF -- "$box" "$work/seen" || fail "no box refusing café.txt by its name"
    [ -s "$archive" ] || fail "no archive at $archive"
    decoders=yes
  else
    grep -q '^box' "$work/seen" && fail "a successful run shows no box"
    if [ "$case" = preset-name ] && [ ! -e "$archive" ]; then
      # The program asks for no extension; Wine's dialog adds the selected type's.
      archive=$archive.lzh
    fi
    [ -s "$archive" ] || fail "no archive at $archive"
    decoders=yes
  fi
}

if [ "$phase" != check ]; then
  wine_half
  if [ "$phase" = wine ]; then
    declare -p case archive decoders > "$work/state"
    echo "the Wine half is done; the decoders' half: $0 --check $work"
    exit 0
  fi
fi
if [ "$decoders" = no ]; then
  echo "PASS: $case (no archive to decode)"
  exit 0
fi

# Names (decoded from the given charset), folders and contents of a tree; with the
# charset "-", the contents of its files alone.
manifest() { python3 "$here/tree_manifest.py" "$1" "$2"; }
manifest "$work/expected" utf-8 > "$work/expected.txt"
manifest "$work/expected" - > "$work/expected-contents.txt"

rm -rf "$work/by-lhasa" "$work/by-7z" "$work/by-bsdtar"
mkdir "$work/by-lhasa" "$work/by-7z" "$work/by-bsdtar"
(cd "$work/by-lhasa" && lhasa xq "$archive") || fail "lhasa cannot extract the archive"
manifest "$work/by-lhasa" cp932 > "$work/lhasa.txt"  # lhasa keeps the stored Shift-JIS bytes
# 7z takes a stored name's bytes as they are and splits Shift-JIS names at
# trail bytes 0x5C: from it, every member's CRC and the contents of the files.
7z t -bd "$archive" > "$work/7z.out" || fail "7z finds the archive broken: $(cat "$work/7z.out")"
7z x -bd -y -o"$work/by-7z" "$archive" > "$work/7z.out" || fail "7z cannot extract the archive: $(cat "$work/7z.out")"
manifest "$work/by-7z" - > "$work/7z.txt"
bsdtar --options hdrcharset=CP932 -xf "$archive" -C "$work/by-bsdtar" || fail "bsdtar cannot extract the archive"
manifest "$work/by-bsdtar" utf-8 > "$work/bsdtar.txt"

# Names outside code page 932 are stored in UTF-16 with a code page 932
# stand-in; lhasa reads the stand-in, so it answers for the contents only.
bynames="lhasa bsdtar"
if [ "$case" = own-names ]; then
  bynames=bsdtar
  manifest "$work/by-lhasa" - > "$work/lhasa.txt"
fi

status=0
for decoder in lhasa 7z bsdtar; do
  want=$work/expected-contents.txt
  [[ " $bynames " == *" $decoder "* ]] && want=$work/expected.txt
  if ! diff -u "$want" "$work/$decoder.txt"; then
    echo "FAIL: $decoder gives back a different tree" >&2
    status=1
  fi
done
[ $status = 0 ] && echo "PASS: $case ($(grep -c . "$work/expected.txt") names)"
exit $status
