#!/bin/bash
# Each row plants one include into a copy of the library and expects the check to refuse it
# with the given reason: file | line to add | expected text of the refusal.
set -euo pipefail
src=$1
rows=(
  'base/core/crc32.cpp|#include <zarn/models.h>|belongs to the later layer model'
  'base/settings/config.cpp|#include "platform/camera_types.h"|belongs to the later layer platform'
  'base/model/utils.cpp|#include "platform/hardware_internal.h"|is internal to the layer platform'
  'base/radio/radiotap.cpp|#include "byte_order.h"|internal headers are included as'
  'include/zarn/gpio.h|#include "core/byte_order.h"|which is not a public header'
  'start/zarn_start.cpp|#include "model/models_internal.h"|is internal to its layer'
)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
for row in "${rows[@]}"; do
  IFS='|' read -r file line expected <<<"$row"
  rm -rf "$work/tree" && mkdir "$work/tree"
  (cd "$src" && cp -r --parents base include start update_controller link_stats plugins tools "$work/tree")
  sed -i "1i $line" "$work/tree/$file"
  if out=$(bash "$src/tools/check-layers.sh" "$work/tree" 2>&1); then
    echo "not refused: $line in $file"; fails=1
  elif ! grep -q "^$file:1: .*$expected" <<<"$out"; then
    echo "refused for another reason: $line in $file:"; echo "$out"; fails=1
  fi
done
exit $fails
