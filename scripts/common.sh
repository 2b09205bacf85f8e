# Shared helpers of the scripts in this folder; sourced, never run.

# Prints the JDK home: JAVA_HOME if it holds a JDK 17, else the Debian path, else the JDK of javac.
talvex_java_home() {
  if [[ -n "${JAVA_HOME:-}" && -x "$JAVA_HOME/bin/javac" && -f "$JAVA_HOME/include/jni.h" ]]; then
    printf '%s\n' "$JAVA_HOME"
    return 0
  fi
  local debian=/usr/lib/jvm/java-17-openjdk-amd64
  if [[ -x "$debian/bin/javac" ]]; then
    printf '%s\n' "$debian"
    return 0
  fi
  local javac
  javac="$(command -v javac 2>/dev/null)" || return 1
  javac="$(readlink -f "$javac")"
  printf '%s\n' "${javac%/bin/javac}"
}

# The folder under which downloaded and unpacked things are kept between runs.
talvex_cache_dir() {
  printf '%s\n' "${TALVEX_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/talvex}"
}

# Build parallelism: every core the machine has.
talvex_jobs() {
  nproc 2>/dev/null || echo 2
}

talvex_say() {
  printf '\n==> %s\n' "$*"
}

talvex_die() {
  printf '\nFAILED: %s\n' "$*" >&2
  exit 1
}

# talvex_arm_vm ARCH: sets arm_qemu, arm_root and arm_java (the VM's path inside the root) for the
# private ARM Java runtime of ARCH (armhf or arm64), built by scripts/arm-jvm.sh.
talvex_arm_vm() {
  case "$1" in
    armhf) arm_qemu=qemu-arm ;;
    arm64) arm_qemu=qemu-aarch64 ;;
    *) echo "unknown ARM architecture '$1' (armhf or arm64)" >&2; return 2 ;;
  esac
  arm_root="$(talvex_cache_dir)/$1-root"
  arm_java="usr/lib/jvm/java-17-openjdk-$1/bin/java"
}
