#!/usr/bin/env bash
# talvex-peer killed with SIGKILL at random moments: what is left in the output folder is complete
# outputs and nothing else, for --out-dir and -o; where temporary files have names (the named
# fallback), a re-run removes them, finishes the job and leaves the files of others alone.
#   tool_kill_test.sh TALVEX-PEER DEV-DEPLOYMENT-DIR
set -u
source "$(dirname "${BASH_SOURCE[0]}")/../support/test_lib.sh"
export TALVEX_DEPLOYMENT=$2/deployment.json
make_work_dir
python3 - "$1" "$WORK" <<'EOF'
import fcntl, os, random, resource, signal, subprocess, sys, time

tool, work = sys.argv[1:]
os.chdir(work)
failures = []


def fail(message):
    failures.append(message)
    print("FAIL:", message, file=sys.stderr)


def tool_run(args, env=None, check=True):
    p = subprocess.run([tool] + args, capture_output=True, env=env)
    if check and p.returncode != 0:
        sys.exit(f"talvex-peer {' '.join(args)}: {p.returncode}: {p.stderr.decode()}")
    return p


# Inputs of up to 2 MiB, so that a kill often lands while an output is being written.
os.mkdir("in")
payloads = {}
rng = random.Random(int.from_bytes(os.urandom(8), "little"))
for i in range(24):
    name = f"e{i:02}.bin"
    data = os.urandom(rng.choice([1, 15, 16, 4096, 300_000, 1 << 20, 2 << 20]))
    with open(f"p{i}", "wb") as f:
        f.write(data)
    tool_run(["aes", "seal", f"p{i}", "-o", f"in/{name}"])
    payloads[name] = data
inputs = [f"in/{n}" for n in sorted(payloads)]


def strays(folder, expected, also_old=None):
    """Names in folder that are not a complete output (or, with also_old, the old content)."""
    bad = []
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        content = open(path, "rb").read() if os.path.isfile(path) else None
        if name not in expected or (content != expected[name] and content != (also_old or {}).get(name)):
            bad.append(name)
    return bad


def few_descriptors():
    # Outputs are put in place in groups, as many as descriptors allow: with few, in small ones.
    resource.setrlimit(resource.RLIMIT_NOFILE, (16, 16))


def killed_run(args, limit, env=None, small_groups=False):
    """Whether the kill landed before the run ended."""
    p = subprocess.Popen([tool] + args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                         env=env, preexec_fn=few_descriptors if small_groups else None)
    time.sleep(rng.uniform(0, limit))
    p.kill()
    return p.wait() == -signal.SIGKILL


start = time.monotonic()
os.mkdir("full")
tool_run(["aes", "open", "--out-dir", "full"] + inputs)
duration = time.monotonic() - start
if strays("full", payloads) or len(os.listdir("full")) != len(payloads):
    fail(f"an uninterrupted run left {sorted(os.listdir('full'))}")

# --out-dir, 30 kills or more, each into a new folder: nothing but complete outputs, at every
# moment. On a loaded machine many kills land before the first output is done; more are made
# (up to 120 in all) until enough have landed midway, so that the count measures something.
midway = partial = kills = 0
while kills < 30 or ((midway < 15 or partial < 3) and kills < 120):
    out = f"out{kills}"
    os.mkdir(out)
    if killed_run(["aes", "open", "--out-dir", out] + inputs, duration, small_groups=kills % 2 == 1):
        midway += 1
    else:
        duration *= 0.7  # the machine got faster: aim earlier
    left = strays(out, payloads)
    if left:
        fail(f"kill {kills}: {out} holds {left}")
    partial += 0 < len(os.listdir(out)) < len(payloads)
    kills += 1
last_out = f"out{kills - 1}"
# Without kills that land midway this measures nothing.
if midway < 15 or partial < 3:
    fail(f"of {kills} kills {midway} landed before the end, {partial} when some outputs were done")
# A re-run finishes the job.
tool_run(["aes", "open", "--out-dir", last_out] + inputs)
if strays(last_out, payloads) or len(os.listdir(last_out)) != len(payloads):
    fail(f"the re-run left {sorted(os.listdir(last_out))}")

# -o: the file holds its former content or all of the new.
os.mkdir("single")
big = "in/" + max(payloads, key=lambda n: len(payloads[n]))
old = {"out.bin": b"former content"}
new = {"out.bin": payloads[os.path.basename(big)]}
for k in range(10):
    with open("single/out.bin", "wb") as f:
        f.write(old["out.bin"])
    killed_run(["aes", "open", big, "-o", "single/out.bin"], 0.05)
    # A new name, too: it appears whole or not at all.
    killed_run(["aes", "open", big, "-o", f"single/new{k}.bin"], 0.05)
    new[f"new{k}.bin"] = new["out.bin"]
    # Replacing a file takes a link and a rename: a kill between the two leaves the complete new
    # output under a temporary name, for the next run to remove.
    left = [n for n in strays("single", new, old)
            if not (n.startswith(".talvex-peer-tmp.") and
                    open(f"single/{n}", "rb").read() == new["out.bin"])]
    if left:
        fail(f"-o kill {k}: single holds {left}")
tool_run(["aes", "open", big, "-o", "single/out.bin"])
if strays("single", new):
    fail(f"a run of -o left {strays('single', new)}")

# The named fallback: a kill may leave temporary files; a re-run removes what this tool named
# and no run holds, and nothing else.
named = dict(os.environ, TALVEX_PEER_NAMED_TEMPORARIES="1")
os.mkdir("named")
decoys = {".talvex-peer-tmp.abc": b"too short a name", ".talvex-peer-tmp.ABCDEFG": b"too long",
          "talvex-peer-tmp.abcdef": b"no dot", ".talvex-peer-tmp.held01": b"held by a run"}
for name, data in decoys.items():
    with open(f"named/{name}", "wb") as f:
        f.write(data)
os.symlink("../p0", "named/.talvex-peer-tmp.link01")
os.link("p1", "named/.talvex-peer-tmp.twice1")
held = open("named/.talvex-peer-tmp.held01", "rb")
fcntl.flock(held, fcntl.LOCK_EX)
kept = set(decoys) | {".talvex-peer-tmp.link01", ".talvex-peer-tmp.twice1"}
left_behind = 0
for k in range(10):
    killed_run(["aes", "open", "--out-dir", "named"] + inputs, duration, env=named,
               small_groups=True)
    left_behind += len([n for n in os.listdir("named") if n.startswith(".talvex-peer-tmp.")
                        and n not in kept])
tool_run(["aes", "open", "--out-dir", "named"] + inputs, env=named)
names = set(os.listdir("named"))
if names - kept != set(payloads):
    fail(f"the re-run left {sorted(names - kept - set(payloads))}, "
         f"missing {sorted(set(payloads) - names)}")
if strays("named", {**payloads, **{n: open(f'named/{n}', 'rb').read() for n in kept}}):
    fail("an output of the re-run is not complete")
if names & kept != kept:
    fail(f"the re-run removed files it did not name: {sorted(kept - names)}")
# -o cleans its folder the same way.
for k in range(5):
    killed_run(["aes", "open", big, "-o", "named/one.bin"], 0.05, env=named)
tool_run(["aes", "open", big, "-o", "named/one.bin"], env=named)
extra = [n for n in os.listdir("named") if n.startswith(".talvex-peer-tmp.") and n not in kept]
if extra:
    fail(f"-o left temporary files: {extra}")
print(f"{midway} of {kills} kills landed before the end, {partial} of them with some outputs done; "
      f"the named fallback left {left_behind} temporary "
      "files over 10 kills, all removed by the re-run")
sys.exit(1 if failures else 0)
EOF
status=$?
[ $status = 0 ] && echo "all kill tests passed"
exit $status
