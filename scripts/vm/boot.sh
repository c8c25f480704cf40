#!/usr/bin/env bash
# Boots the test guest once for one job and hands back the job's exit code.
#
#   boot.sh GUEST_DIR JOB_DIR [--keep] [PATH[:ro]]...
#
# GUEST_DIR holds root.img, vmlinuz and initrd.img (scripts/vm/image.sh).
# JOB_DIR holds the script "job"; the guest runs it as root and leaves its
# output in JOB_DIR/log (also shown here as it comes) and its exit code in
# JOB_DIR/status. Each PATH is shared with the guest (9p) and mounted there at
# the same path, so paths in the job and in build trees mean the same on both
# sides; ":ro" shares it read-only. The guest has no network.
# Changes to the root file system are dropped at power-off unless --keep.
#
# KVM is used when it runs the guest's kernel; else plain emulation (TCG).
# ZUBO_VM_ACCEL=kvm|tcg forces one. The guest gets as many processors as the
# host lets this process use (ZUBO_VM_CPUS). A boot is bounded on the absence
# of progress, not on its total time (which grows with the machine's load): a
# guest whose console shows nothing new for ZUBO_VM_TIMEOUT seconds (default
# 3600) is stopped, so that one that hangs cannot hold the caller forever.
# Exit code 124 means the boot ran out of time (the job's waits, or that
# bound), any other failure a reason that the output names.
set -euo pipefail
guest=$(cd "$1" && pwd)
job=$(cd "$2" && pwd)
shift 2
keep=0
if [ "${1:-}" = --keep ]; then keep=1; shift; fi

[ -f "$job/job" ] || { echo "vm: $job/job is missing" >&2; exit 2; }
rm -f "$job/status" "$job/log" "$job/console"

shares=()
: > "$job/mounts"
n=0
for spec in "$@"; do
  path=${spec%:ro}
  ro=""; [ "$spec" != "$path" ] && ro=",readonly=on"
  path=$(cd "$path" && pwd)
  n=$((n + 1))
  shares+=(-virtfs "local,path=$path,mount_tag=s$n,security_model=none$ro")
  printf 's%d %s %s\n' "$n" "$path" "${ro:+ro}" >> "$job/mounts"
done

# A fixed piece of work, timed here now and again by the guest's init at
# boot: the ratio scales every wait of the job (ZUBO_SLOWDOWN).
printf '%s\n' 'i=0; while [ $i -lt 100000 ]; do i=$((i + 1)); done' > "$job/speed-work"
start_ns=$(date +%s%N)
bash "$job/speed-work"
echo $(($(date +%s%N) - start_ns)) > "$job/host-work-ns"

drive="file=$guest/root.img,format=raw,if=virtio,cache=unsafe"
[ $keep = 1 ] || drive="$drive,snapshot=on"

# As many processors as this process may use (each is a thread of qemu), 2 at
# least and at most 16; room for a 32-bit Wine program on each beside the page
# cache. ZUBO_VM_CPUS sets the count.
cpus=${ZUBO_VM_CPUS:-$(nproc)}
[ "$cpus" -ge 2 ] || cpus=2
[ "$cpus" -le 16 ] || cpus=16
mem_mib=$((2048 + 512 * cpus))

# Whether KVM runs this guest is learnt once per host kernel and qemu.
cache_dir=$(dirname "$guest")
accel_key=$( { uname -rv; qemu-system-x86_64 --version | head -1; } | sha256sum | cut -c1-16)
accel_file=$cache_dir/accel-$accel_key

run() {  # ACCEL: boots; returns qemu's exit code
  local accel=$1 cpu
  if [ "$accel" = kvm ]; then cpu=host; else cpu=max,-smap,-la57; accel=tcg,thread=multi; fi
  # (-smap: with it, the guest kernel takes Wine's 32-bit processes for
  # faulting and kills them; -la57: five-level paging slows emulation.
  # no_timer_check: emulated on a busy host, the kernel's early check that the
  # timer ticks in time fails and it panics, though nothing is wrong.)
  # qemu stays in the caller's process group: stopping the caller's group
  # stops the guest too.
  qemu-system-x86_64 \
    -machine q35 -bios /usr/share/qemu/qboot.rom -accel "$accel" -cpu "$cpu" -smp "$cpus" -m "$mem_mib" \
    -nodefaults -no-user-config -display none -vga none -nic none -no-reboot \
    -kernel "$guest/vmlinuz" -initrd "$guest/initrd.img" \
    -append "root=/dev/vda rw console=ttyS0 quiet loglevel=3 panic=-1 mitigations=off no_timer_check init=/sbin/zubo-init" \
    -drive "$drive" \
    -virtfs "local,path=$job,mount_tag=job,security_model=none" "${shares[@]}" \
    -serial "file:$job/console" </dev/null &
  qemu=$!
}

# Shows the job's output while the guest runs (the console carries it); ends
# by itself after the last of it once qemu has ended.
follow() {
  tail -s 0.3 -n +1 -F --pid="$qemu" "$job/console" 2>/dev/null | sed -u 's/\r$//' &
  follower=$!
}

accel=${ZUBO_VM_ACCEL:-}
if [ -z "$accel" ]; then
  if [ -f "$accel_file" ]; then accel=$(cat "$accel_file")
  elif [ -r /dev/kvm ] && [ -w /dev/kvm ]; then accel=try-kvm
  else accel=tcg
  fi
fi

trap 'kill "${qemu:-}" 2>/dev/null || true' EXIT
trap 'exit 130' INT TERM
: > "$job/console"
if [ "$accel" = try-kvm ]; then
  # Some hosts offer a /dev/kvm that only special guest kernels boot on. The
  # guest's first line says KVM runs it (seconds, when it does); qemu ending,
  # or no line within kvm_patience seconds, says it does not. Learnt once.
  kvm_patience=60
  run kvm
  if timeout "$kvm_patience" grep -q -m1 'zubo-vm: up' \
    <(exec tail -n +1 -s 0.2 --pid="$qemu" -F "$job/console" 2>/dev/null); then
    echo kvm > "$accel_file" 2>/dev/null || true
  else
    kill "$qemu" 2>/dev/null || true
    timeout 30 tail --pid="$qemu" -s 0.2 -f /dev/null || true
    echo "vm: KVM did not bring the guest to its first line (waited at most $kvm_patience s); emulating (TCG)"
    echo tcg > "$accel_file" 2>/dev/null || true
    : > "$job/console"
    run tcg
  fi
else
  run "$accel"
fi
follow
# Every minute (or as soon as qemu ends): has the console grown?
quiet_limit=${ZUBO_VM_TIMEOUT:-3600}
quiet=0 seen=-1 stalled=0
while ! timeout 60 tail --pid="$qemu" -s 1 -f /dev/null; do
  now=$(stat -c %s "$job/console" 2>/dev/null || echo 0)
  if [ "$now" != "$seen" ]; then seen=$now quiet=0; else quiet=$((quiet + 60)); fi
  if [ $quiet -ge "$quiet_limit" ]; then
    stalled=1
    kill "$qemu" 2>/dev/null || true
    break
  fi
done
set +e
wait "$qemu"
qemu_status=$?
wait "$follower"
set -e
trap - EXIT

if [ ! -f "$job/status" ]; then
  if [ $stalled = 1 ]; then
    echo "vm: out of time: the guest showed nothing new for ZUBO_VM_TIMEOUT=$quiet_limit s and was stopped before its job finished" >&2
    tail -20 "$job/console" >&2 || true
    exit 124
  fi
  if grep -q 'Kernel panic' "$job/console"; then
    echo "vm: the guest's kernel panicked (qemu exit $qemu_status)" >&2
  fi
  echo "vm: the guest ended without finishing its job (qemu exit $qemu_status)" >&2
  tail -20 "$job/console" >&2 || true
  exit 125
fi
exit "$(cat "$job/status")"
