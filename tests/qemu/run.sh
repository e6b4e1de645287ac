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
here=$(cd "$(dirname "$0")" && pwd)
build_dir=$(cd "$1" && pwd)
# shellcheck source=tests/qemu/boot_one.sh
source "$here/boot_one.sh"
harness="$build_dir/efi/HookHarness.efi"
driver="$build_dir/efi/PlatformHookDxe.efi"
option_driver="$build_dir/efi/TestOptionDriver.efi"
volumes=("$build_dir/efi/PlatformHookDxe.fv" "$build_dir/efi/PlatformHookDxeUnmet.fv")
firmware=${OVMF_FD:-/usr/share/ovmf/OVMF.fd}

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
cleanup() {
  boot_one_stop
  rm -rf "$drive_dir"
}
trap cleanup EXIT
mkdir -p "$drive_dir/EFI/BOOT"
cp "$harness" "$drive_dir/EFI/BOOT/BOOTX64.EFI"
cp "$driver" "$drive_dir/PlatformHookDxe.efi"
cp "$option_driver" "$drive_dir/TestOptionDriver.efi"

# One boot into LOG (tests/qemu/boot_one.sh): sets clean, summary and elapsed; ends the script
# when the boot crashed, timed out or printed no summary.
boot() { boot_one "$1" "$drive_dir" -bios "$firmware"; }

boot "$build_dir/qemu-boot.log"
check_full_run boot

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
check_full_run boot
