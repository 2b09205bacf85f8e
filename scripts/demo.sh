#!/usr/bin/env bash
# The demo command: installs what is missing, builds the library, its Java class and the peer
# tool (preset `demo`) and runs the Java demo program against the library, with the peer tool
# on the other side, both using the development deployment. Arguments are the demo's message.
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
# The library is configured with the same deployment the peer tool is given below, whatever an
# earlier configure of this build folder chose.
deployment="$repo/deploy/dev"
if ! { cmake --preset demo -DTALVEX_DEPLOYMENT="$deployment/deployment.json" \
               -DTALVEX_ALLOW_DEV_DEPLOYMENT=ON &&
       cmake --build --preset demo -j "$jobs"; } >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  talvex_die "the build failed; see $log"
fi

build=build/demo
jars=("$build/java/talvex_demo.jar" "$build/java/talvex.jar")
for jar in "${jars[@]}"; do
  [[ -f "$jar" ]] || talvex_die "$jar was not built; see $log"
done
classpath="$(IFS=:; echo "${jars[*]}")"
peer="$build/peer/tool/talvex-peer"
[[ -x "$peer" ]] || talvex_die "$peer was not built; see $log"

echo "==> running the demo"
exec "$JAVA_HOME/bin/java" -Xcheck:jni -Djava.library.path="$build" \
  -Dtalvex.peer="$repo/$peer" -Dtalvex.deployDir="$deployment" -cp "$classpath" Demo "$@"
