#!/bin/bash
# Checks the library's layering (base/README.md):
#   - a file of base/<layer>/ includes public headers and internal headers of its own layer or of
#     the layers before it, never one of a later layer;
#   - a "<layer>/<name>_internal.h" header is included only by files of that layer (and by tests);
#   - the programs beside the library include no "_internal.h" header;
#   - a public header of include/zarn/ includes only system headers and other public headers.
# Prints every refused include as "file:line: reason" and fails when there is one.
#   bash tools/check-layers.sh [repository]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

LAYERS=(core settings platform radio model launch)
# The layer of each public header.
declare -A PUBLIC=(
  [base.h]=core [hw_procs.h]=core [gpio.h]=core
  [config.h]=settings [ctrl_settings.h]=settings
  [hardware.h]=platform [i2c.h]=platform
  [radiotap.h]=radio [radiolink.h]=radio [radiopackets2.h]=radio [encr.h]=radio [shared_mem.h]=radio
  [models.h]=model [utils.h]=model
  [launchers.h]=launch
)
declare -A RANK=()
for i in "${!LAYERS[@]}"; do RANK[${LAYERS[$i]}]=$i; done

bad=0
refuse() { # file line reason
  echo "$1:$2: $3"
  bad=1
}

# Every public header has a layer, and every layer folder is known.
for h in include/zarn/*.h; do
  [ -n "${PUBLIC[$(basename "$h")]:-}" ] || refuse "$h" 1 "public header without a layer in tools/check-layers.sh"
done
for d in base/*/; do
  d=${d%/}
  [ -n "${RANK[${d#base/}]:-}" ] || refuse "$d" 0 "folder that is not a layer"
done

# The include lines of a file as "line<TAB>< or \"<TAB>name".
includes() {
  awk '{
    if (match($0, /^[ \t]*#[ \t]*include[ \t]*[<"][^">]+[">]/)) {
      s = substr($0, RSTART, RLENGTH); sub(/^[ \t]*#[ \t]*include[ \t]*/, "", s)
      print NR "\t" substr(s, 1, 1) "\t" substr(s, 2, length(s) - 2)
    }
  }' "$1"
}

for f in $(find base -name '*.cpp' -o -name '*.h' | sort); do
  layer=$(cut -d/ -f2 <<<"$f")
  [ -n "${RANK[$layer]:-}" ] || continue
  while IFS=$'\t' read -r line kind name; do
    if [ "$kind" = "<" ]; then
      [[ $name == zarn/* ]] || continue
      l=${PUBLIC[${name#zarn/}]:-}
      if [ -z "$l" ]; then
        refuse "$f" "$line" "unknown public header <$name>"
      elif [ "${RANK[$l]}" -gt "${RANK[$layer]}" ]; then
        refuse "$f" "$line" "<$name> belongs to the later layer $l"
      fi
      continue
    fi
    l=${name%%/*}
    if [ "$l" = "$name" ] || [ -z "${RANK[$l]:-}" ]; then
      refuse "$f" "$line" "\"$name\": internal headers are included as \"<layer>/<name>.h\", public ones as <zarn/name.h>"
    elif [ "${RANK[$l]}" -gt "${RANK[$layer]}" ]; then
      refuse "$f" "$line" "\"$name\" belongs to the later layer $l"
    elif [[ $name == *_internal.h ]] && [ "$l" != "$layer" ]; then
      refuse "$f" "$line" "\"$name\" is internal to the layer $l"
    fi
  done < <(includes "$f")
done

for f in include/zarn/*.h; do
  while IFS=$'\t' read -r line kind name; do
    if [ "$kind" = '"' ] && [ ! -f "include/zarn/$name" ]; then
      refuse "$f" "$line" "a public header includes \"$name\", which is not a public header"
    elif [ "$kind" = "<" ] && [[ $name == zarn/* ]] && [ ! -f "include/$name" ]; then
      refuse "$f" "$line" "a public header includes <$name>, which is not a public header"
    fi
  done < <(includes "$f")
done

# The programs beside the library may use its shared internal headers, not a layer's own.
for f in $(find start update_controller link_stats plugins tools -name '*.c' -o -name '*.cpp' -o -name '*.h' 2>/dev/null | sort); do
  while IFS=$'\t' read -r line kind name; do
    [[ $kind == '"' && $name == *_internal.h ]] && refuse "$f" "$line" "\"$name\" is internal to its layer"
  done < <(includes "$f")
done

if [ "$bad" -ne 0 ]; then
  echo "layers: refused includes above (the layer map is in base/README.md)" >&2
  exit 1
fi
echo "layers: $(find base -name '*.cpp' -o -name '*.h' | wc -l) library files and $(ls include/zarn/*.h | wc -l) public headers keep the layer order ${LAYERS[*]}"
