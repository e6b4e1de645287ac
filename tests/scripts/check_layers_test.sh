#!/usr/bin/env bash
# The layer check fails on an include that points up, inside the simulator as between the top
# folders, and names the file and the rule; the files it is tried on pass as they are. Runs on
# a copy of the tree.
set -euo pipefail
source_tree=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git -C "$source_tree" ls-files -z driver host sim | (cd "$source_tree" && xargs -0 cp --parents -t "$work")
cd "$work"
git init -q . && git add -A

expect_broken() {  # file, include line, words the report must contain
  local file=$1 line=$2 words=$3 out
  cp "$file" "$file.orig"
  printf '%s\n' "$line" >>"$file"
  if out=$("$source_tree/scripts/check-layers" "$work" "$file"); then
    echo "FAIL: $file with $line passed the layer check"; exit 1
  fi
  grep -qF -- "$words" <<<"$out" || { echo "FAIL: for $file with $line the check said:"; echo "$out"; exit 1; }
  mv "$file.orig" "$file"
}

tried=(sim/devices/ec_model.cpp sim/trace/trace.cpp sim/siblings/pcd_fake.cpp sim/firmware/console.cpp host/pe/pe_loader.cpp)
holds=$("$source_tree/scripts/check-layers" "$work" "${tried[@]}") || { echo "FAIL: before any change the check said:"; echo "$holds"; exit 1; }
grep -qF "rooms from the bottom: trace devices emulation firmware siblings scenario report top" <<<"$holds" || {
  echo "FAIL: the check does not name the rooms:"; echo "$holds"; exit 1
}
expect_broken sim/devices/ec_model.cpp '#include "sim/firmware/platform.h"' "sim/devices/ec_model.cpp: includes sim/firmware/platform.h; sim/devices is below sim/firmware"
expect_broken sim/trace/trace.cpp '#include "sim/emulation/call_driver.h"' "sim/trace is below sim/emulation"
expect_broken sim/siblings/pcd_fake.cpp '#include "sim/scenario/scenario.h"' "sim/siblings is below sim/scenario"
expect_broken sim/firmware/console.cpp '#include "sim/boot_runner.h"' "sim/firmware is below sim/top"
expect_broken host/pe/pe_loader.cpp '#include "sim/firmware/platform.h"' "host/ is below the simulator"
echo "the layer check catches every upward include tried"
