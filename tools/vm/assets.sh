#!/bin/bash
# Fetches and unpacks what the virtual-machine guests of the vm quality stage are made of, all
# from Debian's registry: the pinned kernels (bookworm amd64, bullseye armmp for armhf guests),
# qemu-system-x86 and qemu-system-arm with their firmware and the shared libraries the build
# machine lacks, and the userland of a small initramfs guest (busybox-static, tcpdump, iw) per
# architecture. The package names are in tools/vm/pins. Packages come with `apt-get download`
# through a private apt configuration (the host's apt sources and state stay untouched) and are
# unpacked with `dpkg -x`; nothing is installed on the host.
#   bash tools/vm/assets.sh             prints the path of an environment file to source:
#       . "$(bash tools/vm/assets.sh)"
#     which sets VM_DIR, VM_QEMU_X86, VM_QEMU_ARM, VM_QEMU_LIBS (LD_LIBRARY_PATH for qemu),
#     VM_QEMU_FIRMWARE (the -L options qemu needs), VM_KERNEL_AMD64, VM_MODULES_AMD64 (the
#     folder lib/modules/<version>), VM_KVER_AMD64, VM_KERNEL_ARMHF, VM_MODULES_ARMHF,
#     VM_KVER_ARMHF, VM_USERLAND_AMD64 and VM_USERLAND_ARMHF (unpacked package trees).
#   bash tools/vm/assets.sh --resolve   prints the kernel names the registry offers now beside
#     the pinned ones (a new pin is written into tools/vm/pins by hand).
# Guests are started with tools/vm/guest.sh. Everything lives in build-sysroot/vm
# (ZARN_SYSROOT_CACHE moves build-sysroot/); the fetched packages stay in build-sysroot/vm/debs
# and a tree is rebuilt only when its line of tools/vm/pins or this script change, so a warm run
# needs no network.
set -euo pipefail
cd "$(dirname "$0")/../.."
CACHE=${ZARN_SYSROOT_CACHE:-$PWD/build-sysroot}
VM=$CACHE/vm
PINS=$PWD/tools/vm/pins
mkdir -p "$VM"
exec 9>"$VM/.lock"
flock 9

declare -A SUITE=() ARCH=() PKGS=()
SETS=()
while read -r set suite arch pkgs; do
  SETS+=("$set")
  SUITE[$set]=$suite ARCH[$set]=$arch PKGS[$set]=$pkgs
done < <(sed 's/#.*//; /^[[:space:]]*$/d' "$PINS")

KEYRING=/usr/share/keyrings/debian-archive-keyring.gpg
# A private apt state per suite and architecture; sets APT_OPTS.
apt_config() { # suite arch
  local d=$VM/apt/$1-$2
  mkdir -p "$d/lists/partial" "$d/cache/archives/partial" "$d/sources.list.d"
  echo "deb [arch=$2 signed-by=$KEYRING] http://deb.debian.org/debian $1 main" >"$d/sources.list"
  touch "$d/status"
  APT_OPTS=(
    -o "Dir::Etc::sourcelist=$d/sources.list" -o "Dir::Etc::sourceparts=$d/sources.list.d"
    -o "Dir::Etc::Preferences=/dev/null" -o "Dir::Etc::PreferencesParts=$d/sources.list.d"
    -o "Dir::State=$d" -o "Dir::State::Lists=$d/lists" -o "Dir::State::status=$d/status"
    -o "Dir::Cache=$d/cache" -o "APT::Architecture=$2" -o "APT::Architectures::=$2"
    -o "Debug::NoLocking=1" -o "APT::Sandbox::User=root"
  )
}
declare -A UPDATED=()
apt_update() { # suite arch
  apt_config "$1" "$2"
  [ -n "${UPDATED[$1-$2]:-}" ] && return
  echo "vm assets: reading the $1 $2 package index" >&2
  apt-get "${APT_OPTS[@]}" -qq update >&2
  UPDATED[$1-$2]=1
}

if [ "${1:-}" = "--resolve" ]; then
  for set in "${SETS[@]}"; do
    [[ $set == kernel-* ]] || continue
    apt_update "${SUITE[$set]}" "${ARCH[$set]}"
    meta=linux-image-${ARCH[$set]}
    [ "${ARCH[$set]}" = armhf ] && meta=linux-image-armmp
    now=$(apt-cache "${APT_OPTS[@]}" depends "$meta" | awk '/Depends: linux-image-/ { print $2; exit }')
    echo "$set: pinned ${PKGS[$set]}, $meta of ${SUITE[$set]} depends on $now"
  done
  exit 0
fi

stamp=$(sha256sum "$PINS" "$0" | cut -d' ' -f1)
if [ -f "$VM/env.sh" ] && [ "$(cat "$VM/.stamp" 2>/dev/null)" = "$stamp" ]; then
  echo "$VM/env.sh"
  exit 0
fi

# A package counts as present on the build machine when dpkg has it for the machine's
# architecture (qemu then takes the machine's copy of that library).
host_has() { dpkg -s "$1:$(dpkg --print-architecture)" >/dev/null 2>&1 || dpkg -s "$1" >/dev/null 2>&1; }
is_library() { [[ $1 == lib* ]] && [[ $1 != *perl* ]] && [[ $1 != libc6 ]] && [[ $1 != libc-bin ]]; }

# The named packages plus the libraries they need, transitively (first of alternatives, virtual
# names skipped); libraries the build machine has are left out when $2 is "host".
closure() { # "packages" host|guest
  local -A seen=()
  local -a queue batch out=()
  read -ra queue <<<"$1"
  for p in "${queue[@]}"; do seen[$p]=1; out+=("$p"); done
  batch=("${queue[@]}")
  while [ ${#batch[@]} -gt 0 ]; do
    queue=()
    while read -r dep; do
      dep=${dep%:any}
      is_library "$dep" && [ -z "${seen[$dep]:-}" ] || continue
      seen[$dep]=1
      queue+=("$dep")
      if [ "$2" = host ] && host_has "$dep"; then continue; fi
      out+=("$dep")
    done < <(apt-cache "${APT_OPTS[@]}" depends --no-recommends --no-suggests --no-conflicts \
      --no-breaks --no-replaces --no-enhances "${batch[@]}" |
      awk '/^ /{ alt = prev; prev = ($1 ~ /^\|/) } /^  *\|?(Pre)?Depends:/ && !alt && $2 !~ /^</ { print $2 }')
    batch=("${queue[@]}")
  done
  printf '%s\n' "${out[@]}" | sort -u
}

# Downloads what is not in the package cache yet; prints the .deb files, one a line.
fetch() { # suite arch packages...
  local suite=$1 arch=$2 dir=$VM/debs/$1-$2 url file want=()
  shift 2
  mkdir -p "$dir"
  while read -r url file _; do
    [ -f "$dir/$file" ] || want+=("$url")
    echo "$dir/$file"
  done < <(apt-get "${APT_OPTS[@]}" -qq --print-uris download "$@" | tr -d "'")
  if [ ${#want[@]} -gt 0 ]; then
    echo "vm assets: fetching ${#want[@]} $suite $arch packages" >&2
    (cd "$dir" && apt-get "${APT_OPTS[@]}" -qq download "$@" >&2)
  fi
}

# Absolute links inside an unpacked tree point into the build machine; they are made relative.
relink() { # tree
  local link target
  while IFS= read -r link; do
    target=$(readlink "$link")
    if [[ $target == /* ]]; then
      ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$1$target")" "$link"
    fi
  done < <(find "$1" -type l)
}

script=$(sha256sum "$0" | cut -d' ' -f1)
for set in "${SETS[@]}"; do
  suite=${SUITE[$set]} arch=${ARCH[$set]}
  # A tree is made again only when its line of the pins or this script changed.
  pin="$suite $arch ${PKGS[$set]} $script"
  [ "$(cat "$VM/$set/.pin" 2>/dev/null)" != "$pin" ] || continue
  apt_update "$suite" "$arch"
  case $set in
    kernel-*) read -ra list <<<"${PKGS[$set]}" ;;
    qemu) mapfile -t list < <(closure "${PKGS[$set]}" host) ;;
    *) mapfile -t list < <(closure "${PKGS[$set]}" guest) ;;
  esac
  for p in "${list[@]}"; do
    apt-cache "${APT_OPTS[@]}" show "$p" >/dev/null 2>&1 ||
      { echo "vm assets: $p ($set in tools/vm/pins) is not in $suite $arch any more; see --resolve" >&2; exit 1; }
  done
  mapfile -t debs < <(fetch "$suite" "$arch" "${list[@]}")
  rm -rf "$VM/$set.new"
  mkdir -p "$VM/$set.new"
  for d in "${debs[@]}"; do
    [ -f "$d" ] || { echo "vm assets: $d was not fetched" >&2; exit 1; }
    dpkg -x "$d" "$VM/$set.new"
  done
  relink "$VM/$set.new"
  echo "$pin" >"$VM/$set.new/.pin"
  rm -rf "$VM/$set"
  mv "$VM/$set.new" "$VM/$set"
  echo "vm assets: $set ready (${#debs[@]} packages)" >&2
done

kver_of() { basename "$(ls -d "$VM/$1"/lib/modules/*/ | head -n 1)"; }
KA=$(kver_of kernel-amd64)
KH=$(kver_of kernel-armhf)
Q=$VM/qemu
libs=$(find "$Q" -name '*.so*' -printf '%h\n' | sort -u | paste -sd:)
cat >"$VM/env.sh.new" <<ENV
VM_DIR=$VM
VM_QEMU_X86=$Q/usr/bin/qemu-system-x86_64
VM_QEMU_ARM=$Q/usr/bin/qemu-system-arm
VM_QEMU_LIBS=$libs
VM_QEMU_FIRMWARE="-L $Q/usr/share/qemu -L $Q/usr/share/seabios"
VM_KVER_AMD64=$KA
VM_KERNEL_AMD64=$VM/kernel-amd64/boot/vmlinuz-$KA
VM_MODULES_AMD64=$VM/kernel-amd64/lib/modules/$KA
VM_KVER_ARMHF=$KH
VM_KERNEL_ARMHF=$VM/kernel-armhf/boot/vmlinuz-$KH
VM_MODULES_ARMHF=$VM/kernel-armhf/lib/modules/$KH
VM_USERLAND_AMD64=$VM/userland-amd64
VM_USERLAND_ARMHF=$VM/userland-armhf
ENV
# qemu must start with the build machine's libraries and the unpacked ones.
for q in "$Q/usr/bin/qemu-system-x86_64" "$Q/usr/bin/qemu-system-arm"; do
  LD_LIBRARY_PATH=$libs "$q" --version >/dev/null ||
    { echo "vm assets: $q does not start; missing: $(LD_LIBRARY_PATH=$libs ldd "$q" | grep 'not found' | paste -sd' ')" >&2; exit 1; }
done
mv "$VM/env.sh.new" "$VM/env.sh"
echo "$stamp" >"$VM/.stamp"
echo "vm assets: ready (kernels $KA, $KH)" >&2
echo "$VM/env.sh"
