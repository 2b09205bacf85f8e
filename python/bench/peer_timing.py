"""Timing check of the RSA opening through the Python binding, as a Python service calls it.

    cmake --preset bench && cmake --build build/bench
    /usr/bin/python3 python/bench/peer_timing.py build/bench --cpu 12 -n 200000

The same check as bench/peer_timing.cc, through Peer.open_rsa and its Refused exception: each
round opens one fresh envelope of every class in a random order of its own on one core; the
classes are refusals of every kind (byte 0 not zero, the type byte, the first zero byte at 2, 10,
12 or 64 or none in 2..126, a length word out of range, padding that is not zero), the same
refusal as the reference once more (the A/A control) and a block that opens (it does more work:
told apart by design, it shows what the check can see). Envelopes are made before each batch of
rounds is timed, in the order of their calls: a block of the class with fresh random bytes,
raised to 65537 modulo the development deployment's sealing modulus. For each class against the
reference: the median of the paired differences, the sign test on them and Welch's t over the
timings below a series of percentiles; 6 or more tells a class apart, and so for every two
refusals.

Exit status: 0 when no refusal is told apart; 1 when one is; 2 when nothing was measured, the
A/A control is told apart, or in 20,000 rounds or more the opening is not told apart.
"""
import argparse
import ctypes
import json
import math
import os
import pathlib
import random
import sys
import time

REPO = pathlib.Path(__file__).resolve().parents[2]
DEV = REPO / "deploy" / "dev"
THRESHOLD = 6.0
BATCH = 500
POWER_ROUNDS = 20000
CROPS = (1.0, 0.99, 0.95, 0.9, 0.75, 0.5, 0.25)

# name, kind, role
CLASSES = [
    ("first byte (reference)", "first byte", "reference"),
    ("first byte (A/A control)", "first byte", "control"),
    ("type byte", "type byte", "refusal"),
    ("separator at 2", "separator at 2", "refusal"),
    ("separator at 10", "separator at 10", "refusal"),
    ("separator at 12", "separator at 12", "refusal"),
    ("separator at 64", "separator at 64", "refusal"),
    ("no separator", "no separator", "refusal"),
    ("length out of range", "length out of range", "refusal"),
    ("padding not zero", "padding not zero", "refusal"),
    ("opens", "opens", "opening"),
]


def make_block(kind, size, rng):
    """A fresh 128-byte block of the kind for an envelope of size bytes, and the bytes past the
    RSA block (as peer/tests/support/rsa_blocks.h makes them)."""
    b = bytearray(rng.getrandbits(8) for _ in range(128))
    nonzero = lambda: rng.randrange(1, 256)  # noqa: E731
    b[0], b[1] = 0, 2
    for i in range(2, 11):
        b[i] = nonzero()
    b[11] = 0
    rest = bytes(rng.getrandbits(8) for _ in range(size - 128))
    first, count = (1, 96) if size == 128 else (size - 47, 16)

    def set_length(n):
        b[12:16] = n.to_bytes(4, "little")

    def clear_after_blocks(n):
        if size == 128:
            start = 32 + (n + 15) // 16 * 16
            b[start:] = bytes(128 - start)

    def first_zero_at(at):
        for i in range(2, 127):
            b[i] = 0 if i == at else nonzero()

    if kind == "opens":
        n = 16 * rng.randrange(1, 7) if size == 128 else size - 32
        set_length(n)
        clear_after_blocks(n)
    elif kind == "first byte":
        b[0] = rng.randrange(1, 0x80)
    elif kind == "type byte":
        b[1] = rng.choice([t for t in range(256) if t != 2])
    elif kind.startswith("separator at "):
        first_zero_at(int(kind.split()[-1]))
    elif kind == "no separator":
        first_zero_at(0)
    elif kind == "length out of range":
        while True:
            n = rng.getrandbits(32) >> rng.randrange(32)
            if not first <= n < first + count:
                break
        set_length(n)
    elif kind == "padding not zero":
        n = first + count - 1 - rng.randrange(8, 16)
        set_length(n)
        clear_after_blocks(n)
    else:
        raise ValueError(kind)
    return bytes(b), rest


def median(v):
    s = sorted(v)
    return s[len(s) // 2] if s else 0.0


def welch(a, b):
    na, nb = len(a), len(b)
    if na < 100 or nb < 100:
        return None
    ma, mb = math.fsum(a) / na, math.fsum(b) / nb
    va = math.fsum((x - ma) ** 2 for x in a) / (na - 1)
    vb = math.fsum((x - mb) ** 2 for x in b) / (nb - 1)
    s = va / na + vb / nb
    return None if s == 0 else (mb - ma) / math.sqrt(s)


def compare(ref, cls):
    """paired median difference, sign-test z, largest Welch t and its crop, measured."""
    d = [c - r for c, r in zip(cls, ref)]
    pos = sum(1 for x in d if x > 0)
    neg = sum(1 for x in d if x < 0)
    z = (pos - neg) / math.sqrt(pos + neg) if pos + neg else 0.0
    both = sorted(ref + cls)
    best, at, spread = 0.0, 1.0, False
    for p in CROPS:
        if p >= 1.0:
            a, b = ref, cls
        else:
            cut = both[min(len(both) - 1, int(p * len(both)))]
            a = [x for x in ref if x < cut]
            b = [x for x in cls if x < cut]
        t = welch(a, b)
        if t is None:
            continue
        spread = True
        if abs(t) > abs(best):
            best, at = t, p
    return median(d), z, best, at, spread and pos + neg > 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", nargs="?", default=str(REPO / "build" / "bench"),
                        help="the build directory whose python/ holds the package")
    parser.add_argument("-n", "--rounds", type=int, default=200000)
    parser.add_argument("--size", type=int, default=128)
    parser.add_argument("--cpu", type=int, help="pin this process to one CPU")
    parser.add_argument("--seed", type=int)
    args = parser.parse_args()
    if args.rounds < 200:
        parser.error("-n needs at least 200 rounds")
    if args.size != 128 and (args.size < 144 or (args.size - 32) % 16 or args.size > 1 << 20):
        parser.error("--size is 128 or 32 plus a multiple of 16, up to 1 MiB")
    if args.cpu is not None:
        os.sched_setaffinity(0, {args.cpu})
    sys.path.insert(0, str(pathlib.Path(args.build) / "python"))
    import talvex_peer

    seed = args.seed if args.seed is not None else random.SystemRandom().getrandbits(64)
    rng = random.Random(seed)
    deployment = json.loads((DEV / "deployment.json").read_text())
    modulus = int(deployment["rsa"]["seal_modulus"], 16)
    peer = talvex_peer.Peer(deployment=str(DEV / "deployment.json"),
                            seal_key=str(DEV / "seal-key.pem"))
    cpus = sorted(os.sched_getaffinity(0))
    print("peer RSA opening through Python, %d-byte envelopes: %d rounds of %d classes in random "
          "order; seed %d" % (args.size, args.rounds, len(CLASSES), seed))
    print("CPUs this process may run on: %d%s; load average %s"
          % (len(cpus), "" if len(cpus) == 1 else " (NOT PINNED: use --cpu N or taskset -c N)",
             " ".join(open("/proc/loadavg").read().split()[:3])))
    sys.stdout.flush()

    ns = [[0.0] * args.rounds for _ in CLASSES]
    unexpected = 0
    clock = time.perf_counter_ns
    open_rsa, refused = peer.open_rsa, talvex_peer.Refused
    for r0 in range(0, args.rounds, BATCH):
        batch = min(BATCH, args.rounds - r0)
        # The batch's envelopes in one buffer, in the order of their calls, each on cache lines
        # of its own, so that where an envelope lies says nothing about its class (separate
        # bytes objects would lie where the making of each class's block left the allocator).
        stride = (args.size + 63) // 64 * 64
        pool = bytearray(batch * len(CLASSES) * stride + 64)
        base = -ctypes.addressof(ctypes.c_char.from_buffer(pool)) % 64
        view = memoryview(pool)
        calls = []  # (round, class, envelope) in the order of the calls
        for r in range(batch):
            order = list(range(len(CLASSES)))
            rng.shuffle(order)
            for k in order:
                block, rest = make_block(CLASSES[k][1], args.size, rng)
                at = base + len(calls) * stride
                pool[at:at + 128] = pow(int.from_bytes(block, "big"), 65537,
                                        modulus).to_bytes(128, "big")
                pool[at + 128:at + args.size] = rest
                calls.append((r0 + r, k, view[at:at + args.size]))
        for r, k, e in calls:
            opened = True
            t0 = clock()
            try:
                open_rsa(e)
            except refused:
                opened = False
            t1 = clock()
            ns[k][r] = float(t1 - t0)
            unexpected += opened != (CLASSES[k][2] == "opening")
    if unexpected:
        print("%d envelopes did not open or refuse as their class should" % unexpected,
              file=sys.stderr)
        return 2

    print("\n| class | median ns | paired median difference ns | sign-test z | max Welch t | "
          "at crop | verdict |\n|---|---|---|---|---|---|---|")
    print("| %s | %.0f | - | - | - | - | the pairs' other side |" % (CLASSES[0][0], median(ns[0])))
    told_apart = unsound = 0
    for k in range(1, len(CLASSES)):
        name, _, role = CLASSES[k]
        paired, z, t, crop, measured = compare(ns[0], ns[k])
        apart = max(abs(z), abs(t)) >= THRESHOLD
        if not measured:
            verdict = "NOTHING MEASURED (no spread, or every pair tied)"
            unsound += 1
        elif role == "control":
            verdict = "CONTROL TOLD APART: the measurement is unsound" if apart else "noise floor"
            unsound += apart
        elif role == "opening":
            if apart:
                verdict = "told apart (it opens: the check sees this much)"
            elif args.rounds >= POWER_ROUNDS:
                verdict = "NOT TOLD APART: the check is blind"
                unsound += 1
            else:
                verdict = "not told apart (too few rounds to require it)"
        else:
            verdict = "FAIL: told apart" if apart else "ok"
            told_apart += apart
        print("| %s | %.0f | %+.1f | %+.2f | %+.2f | %s | %s |"
              % (name, median(ns[k]), paired, z, t,
                 "all" if crop >= 1.0 else "%.0f %%" % (100 * crop), verdict))
    worst, pair = 0.0, None
    for a in range(1, len(CLASSES)):
        for b in range(a + 1, len(CLASSES)):
            if "opening" in (CLASSES[a][2], CLASSES[b][2]):
                continue
            _, z, t, _, _ = compare(ns[a], ns[b])
            if max(abs(z), abs(t)) > worst:
                worst, pair = max(abs(z), abs(t)), (CLASSES[b][0], CLASSES[a][0])
    if worst >= THRESHOLD:
        told_apart += 1
    print("\nlargest statistic between two other refused classes: %.2f (%s against %s)%s"
          % (worst, pair[0], pair[1], ": FAIL: told apart" if worst >= THRESHOLD else ""))
    if unsound:
        print("\nUNSOUND: see the verdicts above")
        return 2
    if told_apart:
        print("\nFAIL: a refusal is told apart from the reference by its time")
        return 1
    print("\nok: no refusal told apart (|z| and |t| below 6)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
