#!/usr/bin/env bash
# Prints win32 for a PE32 (i386) executable or DLL, win64 for a PE32+
# (x86-64) one; fails for anything else. Picks the Wine that can run it.
#   pe-arch.sh FILE
set -euo pipefail
file=$1
# The PE header's offset is at 0x3C; its machine field follows "PE\0\0".
pe=$(od -An -tu4 -j60 -N4 "$file" | tr -d ' ')
machine=$(od -An -tx2 -j$((pe + 4)) -N2 "$file" | tr -d ' ')
case $machine in
  014c) echo win32 ;;
  8664) echo win64 ;;
  *) echo "pe-arch: $file is no i386 or x86-64 PE file" >&2; exit 1 ;;
esac
