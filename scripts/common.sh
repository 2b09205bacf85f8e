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
