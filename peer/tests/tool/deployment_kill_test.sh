#!/usr/bin/env bash
# talvex-peer deployment new killed, or failing, at every call that changes the file system (an
# LD_PRELOAD shim counts them), and killed at random moments: what is left is nothing, or a
# complete set (the three files, their modes, a deployment configure accepts, keys of its two
# moduli); a re-run finishes the job or refuses an existing set untouched, and removes the
# scratch folders that killed runs left, and nothing else.
#   deployment_kill_test.sh TALVEX-PEER FAULT-SHIM SOURCE-DIR
set -u
source "$(dirname "${BASH_SOURCE[0]}")/../support/test_lib.sh"
make_work_dir
python3 - "$1" "$2" "$3" "$WORK" <<'EOF'
import fcntl, json, os, random, shutil, signal, stat, subprocess, sys, time

tool, shim, src, work = map(os.path.abspath, sys.argv[1:])
if not shutil.which("openssl"):
    sys.exit("the openssl command is missing (scripts/setup.sh installs it): no key can be checked")
os.chdir(work)
failures = []
FILES = {"deployment.json": 0o644, "seal-key.pem": 0o600, "open-key.pem": 0o600}
SCRATCH = ".talvex-peer-new."
# A shim without the sanitizer's runtime ahead of a sanitized tool is fine here.
base_env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") +
                ":verify_asan_link_order=0")
base_env.pop("TALVEX_DEPLOYMENT", None)


def fail(message):
    failures.append(message)
    print("FAIL:", message, file=sys.stderr)


def run(target, fault_at=None, action="kill", log=None):
    env = dict(base_env, LD_PRELOAD=shim)
    if fault_at is not None:
        env.update(TALVEX_FAULT_AT=str(fault_at), TALVEX_FAULT_ACTION=action)
    if log:
        env["TALVEX_FAULT_LOG"] = log
    return subprocess.run([tool, "deployment", "new", target], capture_output=True, env=env)


def modulus_of(key):
    p = subprocess.run(["openssl", "rsa", "-noout", "-modulus", "-in", key], capture_output=True,
                       text=True)
    return p.stdout.strip().removeprefix("Modulus=") if p.returncode == 0 else None


def complete_set(target):
    """Why target is not a complete, consistent set, or None."""
    names = sorted(os.listdir(target))
    if names != sorted(FILES):
        return f"holds {names}"
    for name, mode in FILES.items():
        if stat.S_IMODE(os.lstat(f"{target}/{name}").st_mode) != mode:
            return f"{name} has mode {oct(os.lstat(f'{target}/{name}').st_mode)}"
    p = subprocess.run(["cmake", f"-DTALVEX_DEPLOYMENT={os.path.abspath(target)}/deployment.json",
                        "-P", f"{src}/cmake/CheckDeployment.cmake"], capture_output=True, text=True)
    if p.returncode != 0:
        return f"configure refuses its deployment.json: {p.stderr.strip()}"
    rsa = json.load(open(f"{target}/deployment.json"))["rsa"]
    for key, role in (("seal-key.pem", "seal_modulus"), ("open-key.pem", "open_modulus")):
        if modulus_of(f"{target}/{key}") != rsa[role].removeprefix("0x").upper():
            return f"{key} is not the key of rsa.{role}"
    return None


def state(parent, target, was_empty_folder):
    """'nothing' or 'complete', after a check that nothing else is there; None on a failure."""
    for name in os.listdir(parent):
        path = f"{parent}/{name}"
        if name == os.path.basename(target):
            continue
        # A killed run's scratch folder holds some of the three files, nothing else.
        if not (name.startswith(SCRATCH) and os.path.isdir(path) and
                set(os.listdir(path)) <= set(FILES)):
            return f"{parent} holds {name}"
    if not os.path.lexists(target):
        return "nothing" if not was_empty_folder else f"{target}: the empty folder is gone"
    if os.path.isdir(target) and not os.listdir(target):
        return "nothing" if was_empty_folder else f"{target}: an empty folder appeared"
    why = complete_set(target)
    return f"{target}: {why}" if why else "complete"


def fresh(parent, empty_folder):
    shutil.rmtree(parent, ignore_errors=True)
    os.mkdir(parent)
    target = f"{parent}/dep"
    if empty_folder:
        os.mkdir(target, 0o750)
        os.chmod(target, 0o750)
    return target


def rerun_after(parent, target, found, label, empty_folder):
    """A run after the fault: finishes the job, or refuses the complete set and leaves it."""
    before = {n: open(f"{target}/{n}", "rb").read() for n in FILES} if found == "complete" else None
    p = run(target)
    if found == "complete":
        if p.returncode != 3 or b"already exists; not overwritten" not in p.stderr:
            fail(f"{label}: a re-run over a complete set: {p.returncode} {p.stderr!r}")
        if {n: open(f"{target}/{n}", "rb").read() for n in FILES} != before:
            fail(f"{label}: a re-run changed the set")
    elif p.returncode != 0:
        fail(f"{label}: the re-run failed: {p.returncode} {p.stderr!r}")
    after = state(parent, target, False)
    if after != "complete":
        fail(f"{label}: after the re-run: {after}")
    elif empty_folder and stat.S_IMODE(os.stat(target).st_mode) != 0o750:
        fail(f"{label}: the folder's mode {oct(os.stat(target).st_mode)} is not its own (0750)")
    left = sorted(n for n in os.listdir(parent) if n.startswith(SCRATCH))
    if left:
        fail(f"{label}: the re-run left scratch folders {left}")


# A kill at each call that changes the file system, and a failure of each, into a new folder and
# into an empty one; which calls those are, in order, comes from an uninterrupted run of each.
outcomes = {}
scratch_left = 0
all_calls = {}
for empty_folder in (False, True):
    target = fresh("plain", empty_folder)
    if os.path.exists("calls.log"):
        os.unlink("calls.log")
    p = run(target, log="calls.log")
    found = state("plain", target, False)
    if p.returncode != 0 or found != "complete":
        sys.exit(f"an uninterrupted run: {p.returncode} {p.stderr!r} {found}")
    calls = [line.split()[1] for line in open("calls.log")]
    all_calls[empty_folder] = calls
    # Without these the shim saw nothing that matters: it would measure nothing.
    for needed in ({"open", "openat"}, {"write"}, {"fsync", "fdatasync", "syncfs"},
                   {"rename", "renameat", "renameat2", "link", "linkat"}):
        if not needed & set(calls):
            sys.exit(f"the shim saw none of {sorted(needed)}: it saw {calls}")
    for action in ("kill", "fail"):
        for n in range(1, len(calls) + 1):
            label = f"{action} at call {n} ({calls[n - 1]}){' into an empty folder' * empty_folder}"
            target = fresh("f", empty_folder)
            p = run(target, n, action)
            if action == "kill" and p.returncode != -signal.SIGKILL:
                fail(f"{label}: not killed ({p.returncode})")
            if action == "fail" and p.returncode == 0:
                fail(f"{label}: an injected failure reported as success")
            found = state("f", target, empty_folder)
            if found not in ("nothing", "complete"):
                fail(f"{label}: {found}")
                continue
            left = [x for x in os.listdir("f") if x.startswith(SCRATCH)]
            if action == "fail" and left:
                fail(f"{label}: a failed run left its scratch folder")
            scratch_left += bool(left)
            outcomes[found] = outcomes.get(found, 0) + 1
            rerun_after("f", target, found, label, empty_folder)
if not outcomes.get("nothing") or not outcomes.get("complete") or not scratch_left:
    fail(f"the faults left {outcomes}, a scratch folder {scratch_left} times: "
         "they did not reach both sides of the rename")
# plain/dep stays, a complete set for a decoy below.
target = fresh("plain", False)
run(target)

# Random kills, one after another into one folder, beside things with names like a scratch
# folder's that are not a killed run's: a locked one (a run at work), one holding a file of
# another kind, a symbolic link to a folder with a deployment in it, and a file.
rng = random.Random(int.from_bytes(os.urandom(8), "little"))
os.mkdir("r")
for d in ("held01", "other1"):
    os.mkdir(f"r/{SCRATCH}{d}")
held = os.open(f"r/{SCRATCH}held01", os.O_RDONLY | os.O_DIRECTORY)
fcntl.flock(held, fcntl.LOCK_EX)
open(f"r/{SCRATCH}other1/notes.txt", "w").write("not the tool's\n")
os.symlink(os.path.abspath("plain/dep"), f"r/{SCRATCH}link01")
open(f"r/{SCRATCH}file01", "w").write("a file\n")
decoys = {n for n in os.listdir("r")}
start = time.monotonic()
run("r/timed")
aim = time.monotonic() - start
shutil.rmtree("r/timed")
midway = complete = 0
for k in range(40):
    target = "r/dep"
    proc = subprocess.Popen([tool, "deployment", "new", target], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, env=base_env)
    time.sleep(rng.uniform(0, aim))
    proc.kill()
    landed = proc.wait() == -signal.SIGKILL
    midway += landed
    # The machine's speed changes under load: aim earlier after a kill that came too late.
    aim *= 1.1 if landed else 0.7
    # The decoys are not a killed run's leftovers: set them aside while the state is checked.
    for d in decoys:
        os.rename(f"r/{d}", f"decoy-{d}")
    found = state("r", target, False)
    for d in decoys:
        os.rename(f"decoy-{d}", f"r/{d}")
    if found not in ("nothing", "complete"):
        fail(f"random kill {k}: {found}")
        break
    if found == "complete":
        complete += landed
        shutil.rmtree(target)
if midway < 15:
    fail(f"only {midway} of 40 random kills landed before the run ended")
p = run("r/dep")
if p.returncode != 0:
    fail(f"the run after the random kills: {p.returncode} {p.stderr!r}")
names = set(os.listdir("r"))
if names != decoys | {"dep"}:
    fail(f"after the random kills and a run, r holds {sorted(names - decoys)}, "
         f"missing {sorted(decoys - names)}")
if complete_set(f"r/{SCRATCH}link01") is not None or os.listdir(f"r/{SCRATCH}other1") != ["notes.txt"]:
    fail("a run changed what a scratch-like name leads to")

# Runs at once: into one folder's different targets (each keeps its scratch folder from the
# others' clean-up), and into one target (one set, the others refused).
procs = [subprocess.Popen([tool, "deployment", "new", f"r/many{i}"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, env=base_env) for i in range(6)]
for i, proc in enumerate(procs):
    out, err = proc.communicate()
    if proc.returncode != 0 or complete_set(f"r/many{i}") is not None:
        fail(f"a run beside others: {proc.returncode} {err!r}")
procs = [subprocess.Popen([tool, "deployment", "new", "r/one"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, env=base_env) for i in range(6)]
codes = sorted(proc.wait() for proc in procs)
if codes != [0, 3, 3, 3, 3, 3] or complete_set("r/one") is not None:
    fail(f"six runs into one folder: exit statuses {codes}, {complete_set('r/one')}")
if {n for n in os.listdir("r") if n.startswith(SCRATCH)} != {d for d in decoys if d.startswith(SCRATCH)}:
    fail(f"runs at once left {sorted(os.listdir('r'))}")

print(f"{len(all_calls[False])} calls change the file system ({' '.join(all_calls[False])}), "
      f"{len(all_calls[True])} into an empty folder; a kill and a failure at each, into a new and an empty folder, left {outcomes}, a scratch folder {scratch_left} "
      f"times; {midway} of 40 random kills landed midway, {complete} of them after the rename")
sys.exit(1 if failures else 0)
EOF
status=$?
[ $status = 0 ] && echo "all deployment kill tests passed"
exit $status
