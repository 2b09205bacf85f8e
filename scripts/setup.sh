#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need. As root it installs what is
# missing (no recommends, no upgrade of anything already there, no removal); as another user it lists
# what is missing and fails. Ends by printing the JDK home the build should use as JAVA_HOME.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/common.sh"

packages=(
  cmake g++ clang libclang-rt-14-dev
  googletest libgtest-dev
  libssl-dev openssl zlib1g-dev libbenchmark-dev nlohmann-json3-dev file
  openjdk-17-jdk-headless junit4
  qemu-user g++-arm-linux-gnueabihf libubsan1-armhf-cross valgrind python3
  clang-format-14 pkgconf python3-pytest python3-dev python3-venv python3-setuptools python3-wheel
  g++-aarch64-linux-gnu libubsan1-arm64-cross proguard-cli libjetbrains-annotations-java kotlin
  clang-19 lld-19 llvm-19 ninja-build g++-i686-linux-gnu libc6-dev-i386-cross libubsan1-i386-cross
)

installed() {
  [[ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" == "install ok installed" ]]
}

has_candidate() {
  local candidate
  candidate="$(apt-cache policy "$1" 2>/dev/null | awk '/Candidate:/ { print $2 }')"
  [[ -n "$candidate" && "$candidate" != "(none)" ]]
}

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done

if ((${#missing[@]} > 0)); then
  if [[ "$(id -u)" -ne 0 ]]; then
    printf 'Missing packages: %s\n' "${missing[*]}" >&2
    printf 'Install them as root with:\n  apt-get install --no-install-recommends --no-upgrade %s\n' \
      "${missing[*]}" >&2
    exit 1
  fi
  updated=0
  for p in "${missing[@]}"; do
    if ! has_candidate "$p" && ((updated == 0)); then
      talvex_say "apt-get update (no candidate for $p)"
      apt-get update
      updated=1
    fi
    has_candidate "$p" || talvex_die "no Debian package named $p is available"
  done
  talvex_say "installing: ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends --no-upgrade "${missing[@]}"
fi

java_home="$(talvex_java_home)" || talvex_die "no JDK found (javac is not on PATH)"
[[ -f "$java_home/include/jni.h" ]] || talvex_die "$java_home has no include/jni.h"
echo "JAVA_HOME=$java_home"
