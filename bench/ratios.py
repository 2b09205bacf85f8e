#!/usr/bin/env python3
"""Prints the ratio table of several talvex_bench runs.

Usage: ratios.py MASKED.json... [--reference UNMASKED.json...] [--table SOFTWARE_ONLY.json...]

Each MASKED file is one process run with AES-NI masked in OpenSSL. A ratio is formed inside each
run (both sides measured in the same process) and the table shows the median over the runs,
with the lowest and highest run beside it. The UNMASKED runs give OpenSSL's AES-NI speed for
the instruction path of GB02/GB03, measured in the same processes. The SOFTWARE_ONLY runs force
the software paths of the AES and the CRC; their ratios to the other runs are formed from medians of
separate processes.
"""
import json
import statistics
import sys


def load(path):
    with open(path) as f:
        doc = json.load(f)
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
    reps = {}
    for b in doc["benchmarks"]:
        if b.get("run_type", "iteration") != "iteration" or b.get("error_occurred"):
            continue
        name = b.get("run_name", b["name"])
        reps.setdefault(name, []).append(b["cpu_time"] * scale[b["time_unit"]])
    # Repetitions inside one process (interleaved at random) count as one run: their median.
    return {name: statistics.median(ts) for name, ts in reps.items()}


# (label, ours, reference, kind, goal). kind "speed": reference time / our time (higher is
# better); kind "cost": our time / reference time (lower is better).
def pairs():
    out = []
    for n in ("16", "1K", "1M"):
        out.append((f"GB02 table path {n} vs OpenSSL vpaes", f"GB02_table/{n}", f"EVP_ecb_enc/{n}",
                    "speed", 1.0 if n == "1M" else None))
    for n in ("16", "1K", "1M"):
        out.append((f"GB03 table path {n} vs OpenSSL vpaes", f"GB03_table/{n}",
                    f"EVP_ecb_dec/{n}", "speed", None))
    for n in ("16", "100", "1K", "1M"):
        out.append((f"GE02 {n} vs zlib crc32", f"GE02/{n}", f"zlib_crc32/{n}", "speed",
                    5.2 if n == "1M" else None))
        out.append((f"GE02 {n} vs its 128-bit loop", f"GE02/{n}", f"GE02_xmm/{n}", "speed",
                    None))
        out.append((f"GE02 table path {n} vs zlib crc32", f"GE02_table/{n}", f"zlib_crc32/{n}",
                    "speed", None))
    out.append(("GC02 1M vs EVP_EncodeBlock", "GC02/1M", "EVP_EncodeBlock/1M", "speed", 1.0))
    out.append(("GC03 1M vs EVP_DecodeBlock", "GC03/1M", "EVP_DecodeBlock/1M", "speed", 1.0))
    for n in ("16", "1K", "1M", "16M"):
        goal = 1.15 if n == "1M" else None
        out.append((f"GA10 {n} / (GE02+GB02)", f"GA10/{n}", f"GE02+GB02/{n}", "cost", goal))
        out.append((f"GA12 {n} / (GB03+GE02)", f"GA12/{n}", f"GB03+GE02/{n}", "cost", goal))
    out.append(("GA10 16 / GB02 one block", "GA10/16", "GB02/16", "cost", 2.5))
    out.append(("GA12 16 / GB03 one block", "GA12/16", "GB03/16", "cost", 2.5))
    for n in ("16", "1K", "1M", "16M"):
        out.append((f"GA10 {n} / memcpy", f"GA10/{n}", f"memcpy/{n}", "cost", None))
        out.append((f"GA12 {n} / memcpy", f"GA12/{n}", f"memcpy/{n}", "cost", None))
    out.append(("GF05 vs OpenSSL RSA public", "GF05", "RSA_public_encrypt", "speed", 0.6))
    for n in ("16", "1K"):
        out.append((f"GA18 {n} vs OpenSSL RSA public", f"GA18/{n}", "RSA_public_encrypt",
                    "speed", None))
        out.append((f"GA20 {n} vs OpenSSL RSA public", f"GA20/{n}", "RSA_public_encrypt",
                    "speed", None))
    return out


def ratio(kind, ours, ref):
    return ref / ours if kind == "speed" else ours / ref


def fmt_time(ns):
    if ns >= 1e6:
        return f"{ns / 1e6:.2f} ms"
    if ns >= 1e3:
        return f"{ns / 1e3:.2f} us"
    return f"{ns:.0f} ns"


def main(argv):
    masked, reference, table = [], [], []
    target = masked
    for a in argv[1:]:
        if a == "--reference":
            target = reference
        elif a == "--table":
            target = table
        else:
            target.append(a)
    if not masked:
        print(__doc__, file=sys.stderr)
        return 2
    runs = [load(p) for p in masked]
    refs = [load(p) for p in reference]
    tables = [load(p) for p in table]

    print(f"{len(runs)} runs with AES-NI masked in OpenSSL; medians, [lowest, highest run].")
    print("speed: reference time / our time (1.0 = as fast); cost: our time / reference time.")
    print()
    print("| pair | ours | reference | kind | ratio | range | goal |")
    print("|---|---|---|---|---|---|---|")
    for label, ours, ref, kind, goal in pairs():
        rs = [ratio(kind, r[ours], r[ref]) for r in runs if ours in r and ref in r]
        if not rs:
            print(f"| {label} | - | - | {kind} | missing | | |")
            continue
        t_ours = statistics.median(r[ours] for r in runs if ours in r)
        t_ref = statistics.median(r[ref] for r in runs if ref in r)
        med = statistics.median(rs)
        if goal is None:
            verdict = ""
        elif kind == "speed":
            verdict = f">= {goal}: {'met' if med >= goal else 'NOT met'}"
        else:
            verdict = f"<= {goal}: {'met' if med <= goal else 'NOT met'}"
        print(f"| {label} | {fmt_time(t_ours)} | {fmt_time(t_ref)} | {kind} | {med:.3f} "
              f"| [{min(rs):.3f}, {max(rs):.3f}] | {verdict} |")

    if refs:
        print()
        print(f"OpenSSL with AES-NI ({len(refs)} runs): the AES instruction path against it, "
              "ratios inside each run.")
        print()
        print("| pair | ours | OpenSSL AES-NI | speed ratio | range | goal |")
        print("|---|---|---|---|---|---|")
        for op, evp in (("GB02", "EVP_ecb_enc"), ("GB03", "EVP_ecb_dec")):
            for n in ("16", "1K", "1M"):
                ours, theirs = f"{op}/{n}", f"{evp}/{n}"
                rs = [r[theirs] / r[ours] for r in refs if ours in r and theirs in r]
                if not rs:
                    continue
                a = statistics.median(r[ours] for r in refs if ours in r)
                b = statistics.median(r[theirs] for r in refs if theirs in r)
                med = statistics.median(rs)
                verdict = f">= 0.9: {'met' if med >= 0.9 else 'NOT met'}" if n == "1M" else ""
                print(f"| {op} {n} vs AES-NI | {fmt_time(a)} | {fmt_time(b)} | {med:.3f} "
                      f"| [{min(rs):.3f}, {max(rs):.3f}] | {verdict} |")

    if tables:
        print()
        print(f"Table paths forced ({len(tables)} runs): speed-up of the paths above over them "
              "(medians of separate processes).")
        print()
        print("| benchmark | this CPU's path | table path | speed-up | goal |")
        print("|---|---|---|---|---|")
        for name in ("GB02/16", "GB02/1M", "GB03/16", "GB03/1M", "GE02/16", "GE02/1K", "GE02/1M",
                     "GA10/16", "GA10/1M", "GA12/16", "GA12/1M"):
            ours = [r[name] for r in runs if name in r]
            theirs = [t[name] for t in tables if name in t]
            if not ours or not theirs:
                continue
            a, b = statistics.median(ours), statistics.median(theirs)
            goal = {"GA10/1M": 10.0, "GA12/1M": 10.0, "GA10/16": 1.0, "GA12/16": 1.0}.get(name)
            verdict = f">= {goal}: {'met' if b / a >= goal else 'NOT met'}" if goal else ""
            print(f"| {name} | {fmt_time(a)} | {fmt_time(b)} | {b / a:.2f} | {verdict} |")

    # Throughput of the main pairs, for the README.
    print()
    print("| benchmark | median time | MB/s |")
    print("|---|---|---|")
    sizes = {"16": 16, "100": 100, "1K": 1024, "1M": 1 << 20, "16M": (1 << 24) - 1}
    names = sorted({k for r in runs for k in r})
    for name in names:
        t = statistics.median(r[name] for r in runs if name in r)
        size = name.rsplit("/", 1)[-1]
        mbs = f"{sizes[size] / t * 1e3:.0f}" if size in sizes else "-"
        print(f"| {name} | {fmt_time(t)} | {mbs} |")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
