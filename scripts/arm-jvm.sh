#!/usr/bin/env bash
# Builds a private ARM root holding Debian's Java runtime for one ARM architecture (armhf: 32-bit,
# arm64: 64-bit), for running the Java tests under qemu-arm or qemu-aarch64. The packages come from
# the Debian archive through apt with a private state, list and cache directory (signatures and
# hashes checked as usual); the machine's own package architectures and dpkg database are left
# alone. The root is kept under the cache folder, so a second run only checks that the VM starts.
#
# Usage: scripts/arm-jvm.sh armhf|arm64 [--root]   (--root: print the root's path and nothing else)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/common.sh"

arch="${1:-}"
[[ -n "$arch" ]] || talvex_die "usage: scripts/arm-jvm.sh armhf|arm64 [--root]"
talvex_arm_vm "$arch" || exit 2

# The runtime and what it (and a library built with UBSan) loads.
packages=(openjdk-17-jre-headless libc6 libstdc++6 libgcc-s1 zlib1g libubsan1)
suite="$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")"
mirror="${TALVEX_DEBIAN_MIRROR:-http://deb.debian.org/debian}"
security_mirror="${TALVEX_DEBIAN_SECURITY_MIRROR:-http://deb.debian.org/debian-security}"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg

cache="$(talvex_cache_dir)"
root="$arm_root"
stamp="$root/.talvex-root"
want="root=$root suite=$suite packages=${packages[*]}"

if [[ "${2:-}" == "--root" ]]; then
  printf '%s\n' "$root"
  exit 0
fi

check_vm() {
  local out
  if ! out="$("$arm_qemu" -L "$root" "$root/$arm_java" -version 2>&1)"; then
    printf '%s\n' "$out" >&2
    return 1
  fi
  printf '%s\n' "$out"
}

if [[ -f "$stamp" && "$(cat "$stamp")" == "$want" ]]; then
  check_vm && exit 0
  echo "cached root at $root does not start; building it again" >&2
fi

command -v "$arm_qemu" >/dev/null || talvex_die "$arm_qemu not found (package qemu-user)"
[[ -f "$keyring" ]] || talvex_die "$keyring not found (package debian-archive-keyring)"

work="$cache/$arch-apt"
mkdir -p "$work"/{lists/partial,archives/partial,debs,etc/sources.list.d,etc/preferences.d}
: >"$work/status"
{
  echo "deb [arch=$arch signed-by=$keyring] $mirror $suite main"
  echo "deb [arch=$arch signed-by=$keyring] $mirror $suite-updates main"
  echo "deb [arch=$arch signed-by=$keyring] $security_mirror $suite-security main"
} >"$work/etc/sources.list"

apt_opts=(
  -o APT::Architecture="$arch" -o APT::Architectures="$arch"
  -o Dir::State="$work" -o Dir::State::Lists="$work/lists" -o Dir::State::status="$work/status"
  -o Dir::Cache="$work" -o Dir::Cache::Archives="$work/archives"
  -o Dir::Etc::SourceList="$work/etc/sources.list" -o Dir::Etc::SourceParts="$work/etc/sources.list.d"
  -o Dir::Etc::Preferences="$work/etc/preferences" -o Dir::Etc::PreferencesParts="$work/etc/preferences.d"
  -o Debug::NoLocking=1 -o APT::Sandbox::User=root -o Acquire::Languages=none
)

talvex_say "fetching the $arch package lists ($suite)"
apt-get "${apt_opts[@]}" -q update

talvex_say "downloading ${packages[*]} ($arch)"
rm -f "$work"/debs/*.deb
(cd "$work/debs" && apt-get "${apt_opts[@]}" -q download "${packages[@]}")

talvex_say "unpacking into $root"
tmp="$root.tmp.$$"
rm -rf "$tmp"
mkdir -p "$tmp"
for deb in "$work"/debs/*.deb; do
  dpkg -x "$deb" "$tmp"
done

# Absolute links point into the machine's own root; point them into the private one instead.
while IFS= read -r -d '' link; do
  target="$(readlink "$link")"
  if [[ "$target" == /* ]]; then
    ln -sfn "$root$target" "$link"
  fi
done < <(find "$tmp" -type l -print0)
rm -rf "$root"
mv "$tmp" "$root"
rm -f "$work"/debs/*.deb

printf '%s\n' "$want" >"$stamp"
talvex_say "checking that the $arch Java VM starts"
check_vm || talvex_die "the $arch Java VM in $root does not start"
