#!/usr/bin/env bash
# Builds the guest that runs the 32-bit Windows programs: Debian 12 amd64 with
# i386 multiarch, 32-bit Wine, Xvfb, xdotool, Japanese fonts and locale, from
# Debian's packages only. Writes into OUT (a new folder):
#   root.img     ext4 root file system (sparse)
#   vmlinuz      the guest's Debian kernel, booted directly by qemu
#   initrd.img   its initramfs (virtio disk and ext4 only; 9p is loaded later)
# The host never executes i386 code here: debootstrap and apt run amd64 tools
# in a chroot, and the 32-bit Wine prefix is made in a first boot of the guest.
#
#   build-image.sh OUT
set -euo pipefail
out=$1
here=$(cd "$(dirname "$0")" && pwd)
suite=bookworm

[ "$(id -u)" -eq 0 ] || { echo "build-image: must run as root (debootstrap, chroot)" >&2; exit 1; }
mirror=$(bash "$here/mirror.sh")
echo "vm: building the guest from $mirror ($suite)"

mkdir -p "$out"
root=$out/root
mounted=()
cleanup() {
  local m
  for ((i=${#mounted[@]}-1; i>=0; i--)); do umount -l "${mounted[$i]}" 2>/dev/null || true; done
  rm -rf "$root"
}
trap cleanup EXIT
bind() { mkdir -p "$root$1"; mount --bind "$1" "$root$1"; mounted+=("$root$1"); }

debootstrap --arch=amd64 --variant=minbase \
  --keyring=/usr/share/keyrings/debian-archive-keyring.gpg \
  "$suite" "$root" "$mirror" > "$out/debootstrap.log" 2>&1 ||
  { tail -20 "$out/debootstrap.log" >&2; exit 1; }

mount -t proc proc "$root/proc"; mounted+=("$root/proc")
bind /dev
bind /dev/pts

in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
  DEBIAN_FRONTEND=noninteractive LANG=C.UTF-8 "$@"; }

printf 'deb %s %s main\n' "$mirror" "$suite" > "$root/etc/apt/sources.list"
# No daemons are started in the chroot.
printf '#!/bin/sh\nexit 101\n' > "$root/usr/sbin/policy-rc.d"
chmod +x "$root/usr/sbin/policy-rc.d"
# The initramfs only needs to find the root disk; modules beyond that come
# from the root file system once it is mounted.
mkdir -p "$root/etc/initramfs-tools/conf.d"
printf 'MODULES=list\nCOMPRESS=gzip\nRESUME=none\n' > "$root/etc/initramfs-tools/conf.d/zubo"
printf '%s\n' virtio_pci virtio_blk ext4 > "$root/etc/initramfs-tools/modules"
printf 'ja_JP.UTF-8 UTF-8\nC.UTF-8 UTF-8\n' > "$root/etc/locale.gen"

in_root dpkg --add-architecture i386
in_root apt-get update -qq
# cmake brings ctest, which runs the test trees' own test lists in the guest.
in_root apt-get install -y -qq --no-install-recommends \
  linux-image-amd64 initramfs-tools kmod procps \
  wine wine64 wine32:i386 \
  xvfb xauth x11-utils xdotool fonts-ipafont-gothic locales \
  cmake > "$out/apt.log" 2>&1 || { tail -30 "$out/apt.log" >&2; exit 1; }
in_root locale-gen > /dev/null
in_root apt-get clean

install -m 755 "$here/init" "$root/sbin/zubo-init"
rm -f "$root/usr/sbin/policy-rc.d"
printf 'zubo-guest\n' > "$root/etc/hostname"

kernel=$(ls "$root"/boot/vmlinuz-* | sort -V | tail -1)
cp "$kernel" "$out/vmlinuz"
cp "$root/boot/initrd.img-${kernel##*/vmlinuz-}" "$out/initrd.img"

for ((i=${#mounted[@]}-1; i>=0; i--)); do umount "${mounted[$i]}"; done
mounted=()

# A sparse file system: ten GiB of room, the size of what is in it on disk.
truncate -s 10G "$out/root.img"
mkfs.ext4 -q -F -L zubo-root -E root_owner=0:0 -d "$root" "$out/root.img"
rm -rf "$root"
echo "vm: root file system written ($(du -sh "$out/root.img" | cut -f1) on disk)"
