#!/usr/bin/env bash
# Boots the driver image in QEMU under the stock OVMF firmware, with HookHarness.efi as the
# removable-media boot loader and PlatformHookDxe.efi and TestOptionDriver.efi (the driver its
# Driver#### options name) beside it on the same FAT drive. The harness prints a line per
# failed check and "N passed, N failed".
#
# Three boots, since each ends the machine its own way (-no-reboot makes any reset QEMU's exit):
#   1. every case, then a capsule the driver must refuse: its message, and the driver's
#      shutdown ends the boot;
#   2. with BootOrderResetRun.efi on the drive as well, the harness only checks that a driver
#      option changing BootOrder makes the driver restart the machine warm: that reset ends
#      the boot. Should it not come, the harness reports the failure, a second summary, and
#      powers off;
#   3. with PlatformHookDxe.fv and PlatformHookDxeUnmet.fv on the drive instead, the harness
#      hands both volumes to the DXE core, checks that its dispatcher started the driver from
#      the first and not the second, then runs every case of the first boot on that instance,
#      and ends the same way.
#
#   tests/qemu/run.sh BUILD_DIR     (expects BUILD_DIR/efi/{HookHarness,PlatformHookDxe,TestOptionDriver}.efi
#                                    and BUILD_DIR/efi/{PlatformHookDxe,PlatformHookDxeUnmet}.fv)
#
# Exit status 0 only when every boot gave its summary line with 0 failed and ended as it must.
# The console output is kept in BUILD_DIR/qemu-boot.log, BUILD_DIR/qemu-reset-boot.log and
# BUILD_DIR/qemu-volume-boot.log.
# QEMU_TIMEOUT (seconds, default 120) bounds each boot; OVMF_FD overrides the firmware image.
set -euo pipefail

if [[ $# -ne 1 ]]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
build_dir=$(cd "$1" && pwd)
harness="$build_dir/efi/HookHarness.efi"
driver="$build_dir/efi/PlatformHookDxe.efi"
option_driver="$build_dir/efi/TestOptionDriver.efi"
volumes=("$build_dir/efi/PlatformHookDxe.fv" "$build_dir/efi/PlatformHookDxeUnmet.fv")
firmware=${OVMF_FD:-/usr/share/ovmf/OVMF.fd}
time_limit=${QEMU_TIMEOUT:-120}

for file in "$harness" "$driver" "$option_driver" "${volumes[@]}" "$firmware"; do
  if [[ ! -f $file ]]; then
    echo "qemu boot test: missing $file" >&2
    exit 1
  fi
done
if ! command -v qemu-system-x86_64 >/dev/null; then
  echo "qemu boot test: qemu-system-x86_64 is not installed" >&2
  exit 1
fi

drive_dir=$(mktemp -d)
qemu_pid=
cleanup() {
  if [[ -n $qemu_pid ]] && kill -0 "$qemu_pid" 2>/dev/null; then kill "$qemu_pid" 2>/dev/null || true; fi
  rm -rf "$drive_dir"
}
trap cleanup EXIT
mkdir -p "$drive_dir/EFI/BOOT"
cp "$harness" "$drive_dir/EFI/BOOT/BOOTX64.EFI"
cp "$driver" "$drive_dir/PlatformHookDxe.efi"
cp "$option_driver" "$drive_dir/TestOptionDriver.efi"

# One boot into LOG. Sets clean (the console text), summary (the last summary line) and
# elapsed; ends the script when the boot crashed, timed out or printed no summary.
boot() {
  local log=$1
  echo "qemu boot test: booting (limit ${time_limit} s, log $log)"
  local start
  start=$(date +%s)
  # The drive is a FAT view of drive_dir (writable: QEMU's disk refuses a read-only one).
  # -nographic puts the firmware console on the serial port, i.e. stdout; -no-reboot turns
  # any reset into QEMU's exit. Software emulation: no KVM is assumed. Two processors, so
  # that the boot ratio's StartupAllAPs has an application processor to run on.
  timeout --kill-after=10 "$time_limit" \
    qemu-system-x86_64 -machine q35 -smp 2 -m 256 -bios "$firmware" \
      -drive "format=raw,file=fat:rw:$drive_dir" \
      -nographic -no-reboot -net none -monitor none -serial stdio \
      </dev/null >"$log" 2>&1 &
  qemu_pid=$!

  # A processor exception in the driver or the harness leaves the firmware's exception report
  # on the console and the machine halted: stop there instead of waiting for the time limit.
  local crashed=0
  while kill -0 "$qemu_pid" 2>/dev/null; do
    if grep -aq '!!!! X64 Exception' "$log"; then
      crashed=1
      sleep 1  # let the register dump reach the log
      kill "$qemu_pid" 2>/dev/null || true
      break
    fi
    sleep 0.5
  done
  local status=0
  wait "$qemu_pid" || status=$?
  qemu_pid=
  elapsed=$(( $(date +%s) - start ))

  # The console writes CR LF and terminal escape sequences around the text; drop both.
  clean=$(sed -e 's/\x1b\[[0-9;?=]*[A-Za-z]//g' -e 's/\r//g' "$log")
  summary=$(grep -aE '^[0-9]+ passed, [0-9]+ failed$' <<<"$clean" | tail -n 1 || true)
  local failures
  failures=$(grep -a '^FAIL ' <<<"$clean" || true)

  if [[ -n $failures ]]; then printf '%s\n' "$failures"; fi
  if [[ $crashed -eq 1 ]]; then
    echo "qemu boot test: processor exception after ${elapsed} s; end of the log:"
    tail -n 40 <<<"$clean"
    exit 1
  fi
  if [[ $status -eq 124 || $status -eq 137 ]]; then
    echo "qemu boot test: timed out after ${elapsed} s; end of the log:"
    tail -n 40 <<<"$clean"
    exit 1
  fi
  if [[ -z $summary ]]; then
    echo "qemu boot test: no summary line from the harness (qemu exit status $status, ${elapsed} s); end of the log:"
    tail -n 40 <<<"$clean"
    exit 1
  fi
}

# After the summary the harness offers a capsule the driver must refuse: the failure message
# must follow, and the driver's shutdown is what ended QEMU.
check_full_run() {
  local refusal
  refusal=$(sed -n '/^capsule refusal:/,$p' <<<"$clean")
  if [[ -z $refusal ]] || grep -aq '^FAIL capsule refusal' <<<"$refusal" ||
     ! grep -aq 'Secure Flash Authentication failed!' <<<"$refusal"; then
    echo "qemu boot test: the refused capsule did not show its failure message and power off; end of the log:"
    tail -n 20 <<<"$clean"
    exit 1
  fi
  echo "qemu boot test: ${elapsed} s; the refused capsule showed its message and powered the machine off"
  echo "$summary"
  [[ $summary =~ \ 0\ failed$ ]]
}

boot "$build_dir/qemu-boot.log"
check_full_run

# The second boot: the marker file selects the BootOrder reset run. The driver's warm reset
# ends it right after the harness's marker line; a returning callback adds a failure.
cp "$option_driver" "$drive_dir/BootOrderResetRun.efi"
boot "$build_dir/qemu-reset-boot.log"
if ! grep -aq 'a warm reset must end the run now' <<<"$clean" ||
   grep -aq '^FAIL driver options: after a driver changed BootOrder' <<<"$clean"; then
  echo "qemu boot test: the driver option that changed BootOrder did not end the boot in a warm reset; end of the log:"
  tail -n 20 <<<"$clean"
  exit 1
fi
echo "qemu boot test: ${elapsed} s; a driver option changed BootOrder and the driver restarted the machine warm"
echo "$summary"
[[ $summary =~ \ 0\ failed$ ]]

# The third boot: the driver's volumes on the drive. The dispatch case prints what the DXE core
# did; every case after it runs on the instance the dispatcher started.
rm -f "$drive_dir/BootOrderResetRun.efi"
cp "${volumes[@]}" "$drive_dir/"
boot "$build_dir/qemu-volume-boot.log"
grep -a '^volume dispatch: ' <<<"$clean" || true
check_full_run
