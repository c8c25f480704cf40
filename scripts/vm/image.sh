#!/usr/bin/env bash
# Prints the folder of the test guest (root.img, vmlinuz, initrd.img), after
# building it if this machine has none for the current recipe.
#
# The guest is kept outside any build tree, so that every clone on the
# machine shares it: in /var/cache/zubo-vm when writable (root), else in
# ~/.cache/zubo-vm, or in ZUBO_VM_CACHE. Its folder is named by a hash of
# the scripts it is made from; a change to any of them makes a new guest.
# Guests unused for three days are removed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [ -n "${ZUBO_VM_CACHE:-}" ]; then cache=$ZUBO_VM_CACHE
elif mkdir -p /var/cache/zubo-vm 2>/dev/null && [ -w /var/cache/zubo-vm ]; then cache=/var/cache/zubo-vm
else cache=${XDG_CACHE_HOME:-$HOME/.cache}/zubo-vm
fi
mkdir -p "$cache"

recipe=("$here/build-image.sh" "$here/mirror.sh" "$here/init" "$here/prefix-job.sh" "$here/../wine-env.sh")
key=$(cat "${recipe[@]}" | sha256sum | cut -c1-16)
guest=$cache/guest-$key

# One builder at a time; the others wait for its result.
exec 9> "$cache/lock"
flock 9
find "$cache" -mindepth 2 -maxdepth 2 -path "$cache/guest-*/ready" -mtime +3 -printf '%h\n' |
  while read -r old; do if [ "$old" != "$guest" ]; then rm -rf "$old"; fi; done
if [ -f "$guest/ready" ]; then touch "$guest/ready"; echo "$guest"; exit 0; fi

started=$(date +%s)
echo "vm: no guest for this recipe in $cache; building it (a few minutes, once)" >&2
work=$cache/building-$key
rm -rf "$work"
trap 'rm -rf "$work"' EXIT
bash "$here/build-image.sh" "$work" >&2

# First boot: the 32-bit Wine prefix, made inside the guest and kept.
mkdir -p "$work/first-boot"
cp "$here/prefix-job.sh" "$work/first-boot/prefix-job.sh"
printf 'exec bash /zubo-job/prefix-job.sh %q\n' "$(cd "$here/.." && pwd)" > "$work/first-boot/job"
status=0
bash "$here/boot.sh" "$work" "$work/first-boot" --keep "$(cd "$here/.." && pwd):ro" >&2 || status=$?
if [ $status = 124 ]; then
  echo "vm: the guest's first boot ran out of time (after $(( $(date +%s) - started )) s): the machine was too slow or busy for the bounds above, nothing is broken; build again, or raise ZUBO_WAIT_SECONDS" >&2
  exit 1
elif [ $status != 0 ]; then
  echo "vm: the guest's first boot failed for a reason (exit code $status), not for time: see its output above" >&2
  exit 1
fi
rm -rf "$work/first-boot"

touch "$work/ready"
mv "$work" "$guest"
trap - EXIT
echo "vm: guest ready in $guest ($(( $(date +%s) - started )) s)" >&2
echo "$guest"
