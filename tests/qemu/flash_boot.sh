#!/usr/bin/env bash
# Boots the driver as an integrator ships it: put into the platform's own flash image with
# mkffs insert, and dispatched by the DXE core from flash during the DXE phase. The platform
# images are made here, from the firmware package's code image (never kept in the tree), and
# booted with the package's variable store as split flash.
#
# Two boots, sharing one copy of the variable store:
#   1. PlatformHookDxeUnmet.ffs inserted alone: its dependency expression waits for a protocol
#      nothing installs, so the machine must boot with the driver never started. The harness
#      checks that, and leaves LastMemoryMapInfomation in the store;
#   2. FlashProbeDxe.ffs and PlatformHookDxe.ffs inserted, in that order: the harness checks
#      the instance the DXE core started from flash, its start-up notifications (the probe
#      asked it to discard LastMemoryMapInfomation), then runs every case of the disk boot on
#      that instance and ends with the refused capsule's shutdown.
#
#   tests/qemu/flash_boot.sh BUILD_DIR   (expects BUILD_DIR/efi/{HookHarness,PlatformHookDxe,TestOptionDriver}.efi,
#                                         BUILD_DIR/efi/{PlatformHookDxe,PlatformHookDxeUnmet,FlashProbeDxe}.ffs
#                                         and BUILD_DIR/efi/host-tools/mkffs)
#
# Exit status 0 only when both images were made and both boots gave 0 failed and ended as they
# must. What mkffs changed is kept in BUILD_DIR/qemu-flash-image.txt, the consoles in
# BUILD_DIR/qemu-flash-unmet-boot.log and BUILD_DIR/qemu-flash-boot.log. OVMF_CODE and
# OVMF_VARS override the firmware package's images; QEMU_TIMEOUT bounds each boot.
set -euo pipefail

if [[ $# -ne 1 ]]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
build_dir=$(cd "$1" && pwd)
efi="$build_dir/efi"
mkffs="$efi/host-tools/mkffs"
code=${OVMF_CODE:-/usr/share/OVMF/OVMF_CODE_4M.fd}
vars=${OVMF_VARS:-/usr/share/OVMF/OVMF_VARS_4M.fd}
# shellcheck source=tests/qemu/boot_one.sh
source "$here/boot_one.sh"

for file in "$efi/HookHarness.efi" "$efi/PlatformHookDxe.efi" "$efi/TestOptionDriver.efi" "$efi/PlatformHookDxe.ffs" \
            "$efi/PlatformHookDxeUnmet.ffs" "$efi/FlashProbeDxe.ffs" "$mkffs" "$code" "$vars"; do
  if [[ ! -f $file ]]; then
    echo "qemu flash boot test: missing $file" >&2
    exit 1
  fi
done

work=$(mktemp -d)
trap 'boot_one_stop; rm -rf "$work"' EXIT

# The platform images, each read back: no finding, and the driver's file where it was put.
report="$build_dir/qemu-flash-image.txt"
make_image() {  # OUT FFS...
  local out=$1
  shift
  local args=()
  for ffs in "$@"; do args+=(--ffs "$ffs"); done
  { echo "mkffs insert $(basename "$code") ${*##*/} --out $(basename "$out")"; "$mkffs" insert "$code" "${args[@]}" --out "$out"; } >>"$report"
  "$mkffs" inspect "$out" >"$out.txt" || { echo "qemu flash boot test: $out reads back with findings:"; tail -n 20 "$out.txt"; exit 1; }
}
: >"$report"
make_image "$work/platform-unmet.fd" "$efi/PlatformHookDxeUnmet.ffs"
make_image "$work/platform.fd" "$efi/FlashProbeDxe.ffs" "$efi/PlatformHookDxe.ffs"
volume=$(sed -n 's/.* placed at 0x[0-9A-F]* of volume \([0-9A-F-]\{36\}\) .*/\1/p' "$report" | tail -n 1)
if [[ -z $volume ]]; then
  echo "qemu flash boot test: mkffs insert named no target volume:"
  cat "$report"
  exit 1
fi
echo "qemu flash boot test: the driver put into volume $volume of $(basename "$code")"

cp "$vars" "$work/vars.fd"
flash() {  # IMAGE: sets firmware, the arguments of a boot from it
  firmware=(-drive "if=pflash,format=raw,unit=0,readonly=on,file=$1" -drive "if=pflash,format=raw,unit=1,file=$work/vars.fd")
}

# The first boot: the harness alone on its drive, with the marker of the unmet image's run.
mkdir -p "$work/unmet/EFI/BOOT"
cp "$efi/HookHarness.efi" "$work/unmet/EFI/BOOT/BOOTX64.EFI"
echo "$volume" >"$work/unmet/FlashImageUnmetRun.txt"
flash "$work/platform-unmet.fd"
boot_one "$build_dir/qemu-flash-unmet-boot.log" "$work/unmet" "${firmware[@]}"
grep -a '^flash dispatch: ' <<<"$clean" || true
echo "qemu flash boot test: ${elapsed} s; the image whose driver waits for what never comes booted without it"
echo "$summary"
[[ $summary =~ \ 0\ failed$ ]]

# The second boot: what the disk boot has beside the harness, and the marker of the flash run.
mkdir -p "$work/flash/EFI/BOOT"
cp "$efi/HookHarness.efi" "$work/flash/EFI/BOOT/BOOTX64.EFI"
cp "$efi/PlatformHookDxe.efi" "$efi/TestOptionDriver.efi" "$work/flash/"
echo "$volume" >"$work/flash/FlashImageRun.txt"
flash "$work/platform.fd"
boot_one "$build_dir/qemu-flash-boot.log" "$work/flash" "${firmware[@]}"
grep -a '^flash dispatch: ' <<<"$clean" || true
check_full_run "flash boot"
