# shellcheck shell=bash
# One QEMU boot of the harness, for the boot scripts to source:
#
#   boot_one LOG DRIVE_DIR QEMU-FIRMWARE-ARGUMENTS...
#
# boots the q35 machine with the given firmware arguments (-bios FILE, or the -drive
# if=pflash pair) and DRIVE_DIR as a FAT drive, the console on the serial port into LOG. Sets
# clean (the console text without terminal escapes), summary (the harness's last "N passed, N
# failed" line) and elapsed; prints the FAIL lines and ends the script when the boot crashed,
# timed out or printed no summary. QEMU_TIMEOUT (seconds, default 120) bounds the boot.
#
#   check_full_run WHAT
#
# then checks a full harness run: after the summary the harness offers a capsule the driver
# must refuse, the failure message must follow and the driver's shutdown is what ended QEMU;
# and the summary must show no failure. WHAT names the boot in the messages.

boot_one() {
  local log=$1 drive=$2
  shift 2
  local limit=${QEMU_TIMEOUT:-120}
  echo "qemu boot test: booting (limit ${limit} s, log $log)"
  local start
  start=$(date +%s)
  # The drive is a FAT view of DRIVE_DIR (writable: QEMU's disk refuses a read-only one).
  # -nographic puts the firmware console on the serial port, i.e. stdout; -no-reboot turns any
  # reset into QEMU's exit. Software emulation: no KVM is assumed. Two processors, so that the
  # boot ratio's StartupAllAPs has an application processor to run on.
  timeout --kill-after=10 "$limit" \
    qemu-system-x86_64 -machine q35 -smp 2 -m 256 "$@" \
      -drive "format=raw,file=fat:rw:$drive" \
      -nographic -no-reboot -net none -monitor none -serial stdio \
      </dev/null >"$log" 2>&1 &
  boot_one_pid=$!

  # A processor exception leaves the firmware's exception report on the console and the
  # machine halted: stop there instead of waiting for the time limit.
  local crashed=0
  while kill -0 "$boot_one_pid" 2>/dev/null; do
    if grep -aq '!!!! X64 Exception' "$log"; then
      crashed=1
      sleep 1  # let the register dump reach the log
      kill "$boot_one_pid" 2>/dev/null || true
      break
    fi
    sleep 0.5
  done
  local status=0
  wait "$boot_one_pid" || status=$?
  boot_one_pid=
  elapsed=$(( $(date +%s) - start ))

  clean=$(sed -e 's/\x1b\[[0-9;?=]*[A-Za-z]//g' -e 's/\r//g' "$log")
  summary=$(grep -aE '^[0-9]+ passed, [0-9]+ failed$' <<<"$clean" | tail -n 1 || true)
  local failures
  failures=$(grep -a '^FAIL ' <<<"$clean" || true)
  if [[ -n $failures ]]; then printf '%s\n' "$failures"; fi
  local why=
  if [[ $crashed -eq 1 ]]; then
    why="processor exception after ${elapsed} s"
  elif [[ $status -eq 124 || $status -eq 137 ]]; then
    why="timed out after ${elapsed} s"
  elif [[ -z $summary ]]; then
    why="no summary line from the harness (qemu exit status $status, ${elapsed} s)"
  fi
  if [[ -n $why ]]; then
    echo "qemu boot test: $why; end of the log:"
    tail -n 40 <<<"$clean"
    exit 1
  fi
}

check_full_run() {
  local what=$1 refusal
  refusal=$(sed -n '/^capsule refusal:/,$p' <<<"$clean")
  if [[ -z $refusal ]] || grep -aq '^FAIL capsule refusal' <<<"$refusal" ||
     ! grep -aq 'Secure Flash Authentication failed!' <<<"$refusal"; then
    echo "qemu $what test: the refused capsule did not show its failure message and power off; end of the log:"
    tail -n 20 <<<"$clean"
    exit 1
  fi
  echo "qemu $what test: ${elapsed} s; the refused capsule showed its message and powered the machine off"
  echo "$summary"
  [[ $summary =~ \ 0\ failed$ ]]
}

# Kills the boot in progress, if any (for an EXIT trap).
boot_one_stop() {
  if [[ -n ${boot_one_pid:-} ]] && kill -0 "$boot_one_pid" 2>/dev/null; then kill "$boot_one_pid" 2>/dev/null || true; fi
}
