#!/usr/bin/env bash
# The demo command: installs what is missing, builds the library and its Java class (preset
# `demo`) and runs the Java demo program against it. Arguments are passed to the demo.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo"
source scripts/common.sh

scripts/setup.sh >/dev/null || talvex_die "set-up failed (scripts/setup.sh)"
JAVA_HOME="$(talvex_java_home)"
export JAVA_HOME
jobs="${TALVEX_JOBS:-$(talvex_jobs)}"

# The build's own output goes to a log that is shown only when the build fails.
mkdir -p build
log=build/demo-build.log
echo "==> building (preset demo; log in $log)"
if ! { cmake --preset demo && cmake --build --preset demo -j "$jobs"; } >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  talvex_die "the build failed; see $log"
fi

build=build/demo
jars=("$build/java/talvex_demo.jar" "$build/java/talvex.jar")
for jar in "${jars[@]}"; do
  [[ -f "$jar" ]] || talvex_die "$jar was not built: the Java demo is not in this tree yet"
done
classpath="$(IFS=:; echo "${jars[*]}")"

echo "==> running the demo"
exec "$JAVA_HOME/bin/java" -Xcheck:jni -Djava.library.path="$build" -cp "$classpath" Demo "$@"
