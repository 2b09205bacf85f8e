#!/usr/bin/env python3
"""Configures the library alone with a table of deployments and build kinds.

A deployment whose private keys are committed to the tree, under any name, stops a Release,
MinSizeRel or Android configure with a message that says why, unless
TALVEX_ALLOW_DEV_DEPLOYMENT is on; a deployment of its own configures every kind of build. Each
configure that goes through, and the stand-alone check, print the fingerprint that this script
computes on its own from the file's values.

  deployment_policy.py CMAKE SOURCE_DIR WORK_DIR GENERATOR C_COMPILER CXX_COMPILER
"""
import hashlib
import json
import re
import shutil
import subprocess
import sys
from pathlib import Path

FIELDS = [  # (group, field, hex digits; 0 for the alphabet, kept as given)
    ("aes_wrap_v1", "multiplier", 4), ("aes_wrap_v1", "offset", 2),
    ("aes_wrap_v2", "multiplier", 4), ("aes_wrap_v2", "start", 2), ("aes_wrap_v2", "step", 2),
    ("b64", "alphabet", 0), ("b64", "scramble", 8),
    ("rsa", "seal_modulus", 256), ("rsa", "open_modulus", 256),
]


def fingerprint(path):
    values = json.loads(Path(path).read_text())
    text = ""
    for group, field, width in FIELDS:
        value = values[group][field]
        if width:
            value = "%0*x" % (width, int(value, 16))
        text += "%s.%s=%s\n" % (group, field, value)
    return hashlib.sha256(text.encode()).hexdigest()[:16]


def printed_fingerprint(output):
    found = re.findall(r"^-- Deployment fingerprint: ([0-9a-f]{16})$", output, re.M)
    return found[0] if len(found) == 1 else None


def main():
    cmake, source, work, generator, cc, cxx = sys.argv[1:7]
    source, work = Path(source), Path(work)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)

    # Copies under other names, so that only their content can give them away.
    dev = work / "copy-of-dev.json"
    shutil.copy(source / "deploy/dev/deployment.json", dev)
    alt = work / "copy-of-alt.json"
    shutil.copy(source / "tests/build/alt-deployment/deployment.json", alt)
    # A deployment of its own: the development values with other (still valid) moduli, and
    # numbers written short or with leading zeros, which the fingerprint writes at full width.
    own = work / "own.json"
    values = json.loads(dev.read_text())
    values["aes_wrap_v1"].update(multiplier="0x00ab", offset="0x7")
    values["b64"]["scramble"] = "0x0"
    for field in ("seal_modulus", "open_modulus"):
        m = values["rsa"][field]
        values["rsa"][field] = m[:100] + ("1" if m[100] != "1" else "2") + m[101:]
    own.write_text(json.dumps(values, indent=2))

    refused = "refused for"
    cases = [  # name, deployment, configure arguments, words of the refusal (None: configures)
        ("dev, Release", dev, ["-DCMAKE_BUILD_TYPE=Release"], "a Release build"),
        ("dev, MinSizeRel", dev, ["-DCMAKE_BUILD_TYPE=MinSizeRel"], "a MinSizeRel build"),
        ("dev, Android", dev, ["-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DANDROID=ON"], "an Android build"),
        ("alt, Release", alt, ["-DCMAKE_BUILD_TYPE=Release"], "a Release build"),
        ("dev, Release, allowed", dev,
         ["-DCMAKE_BUILD_TYPE=Release", "-DTALVEX_ALLOW_DEV_DEPLOYMENT=ON"], None),
        ("dev, RelWithDebInfo", dev, ["-DCMAKE_BUILD_TYPE=RelWithDebInfo"], None),
        ("own, Release", own, ["-DCMAKE_BUILD_TYPE=Release"], None),
        ("own, Android", own, ["-DCMAKE_BUILD_TYPE=Release", "-DANDROID=ON"], None),
    ]
    failures = []
    for i, (name, deployment, args, words) in enumerate(cases):
        before = len(failures)
        run = subprocess.run(
            [cmake, "-S", str(source), "-B", str(work / ("build%d" % i)), "-G", generator,
             "-DCMAKE_C_COMPILER=" + cc, "-DCMAKE_CXX_COMPILER=" + cxx,
             "-DTALVEX_DEPLOYMENT=" + str(deployment), "-DTALVEX_BUILD_TESTS=OFF",
             "-DTALVEX_BUILD_JNI_TESTS=OFF", "-DTALVEX_BUILD_PEER=OFF"] + args,
            capture_output=True, text=True)
        flat = " ".join((run.stdout + run.stderr).split())
        if words is not None:
            want = "deployment %s: %s %s" % (deployment, refused, words)
            if run.returncode == 0 or want not in flat or "private keys" not in flat \
                    or "TALVEX_ALLOW_DEV_DEPLOYMENT=ON" not in flat:
                failures.append("%s: expected a refusal \"%s ...\", got (%d): %s"
                                % (name, want, run.returncode, flat[-600:]))
        elif run.returncode != 0:
            failures.append("%s: configure failed: %s" % (name, flat[-600:]))
        elif printed_fingerprint(run.stdout) != fingerprint(deployment):
            failures.append("%s: configure printed fingerprint %s, computed %s"
                            % (name, printed_fingerprint(run.stdout), fingerprint(deployment)))
        print("%s: %s" % (name, "as expected" if len(failures) == before else "FAILED"))

    # An empty deployment stops the configure of a build that is not for Android with a message
    # that says what to set (an Android build configures and fails at build: the android step).
    before = len(failures)
    run = subprocess.run(
        [cmake, "-S", str(source), "-B", str(work / "build-none"), "-G", generator,
         "-DCMAKE_C_COMPILER=" + cc, "-DCMAKE_CXX_COMPILER=" + cxx, "-DTALVEX_DEPLOYMENT="],
        capture_output=True, text=True)
    flat = " ".join((run.stdout + run.stderr).split())
    if run.returncode == 0 or "no deployment file given" not in flat \
            or "talvex.deployment" not in flat:
        failures.append("no deployment: expected a refusal naming talvex.deployment, got (%d): %s"
                        % (run.returncode, flat[-600:]))
    print("no deployment: %s" % ("as expected" if len(failures) == before else "FAILED"))

    # The stand-alone check prints the same fingerprint.
    for deployment in (dev, alt, own):
        run = subprocess.run(
            [cmake, "-DTALVEX_DEPLOYMENT=" + str(deployment), "-P",
             str(source / "cmake/CheckDeployment.cmake")], capture_output=True, text=True)
        got = printed_fingerprint(run.stdout)
        if run.returncode != 0 or got != fingerprint(deployment):
            failures.append("check of %s: fingerprint %s, computed %s: %s"
                            % (deployment.name, got, fingerprint(deployment), run.stderr[-300:]))

    for f in failures:
        print("FAILED " + f)
    if failures:
        sys.exit(1)
    print("all %d configures and 3 checks as expected" % (len(cases) + 1))


if __name__ == "__main__":
    main()
