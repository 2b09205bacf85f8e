#!/usr/bin/env python3
"""Every configure preset builds with warnings as errors (TALVEX_WERROR=ON, itself or through the
presets it inherits); the option's default stays off for the builds of apps.

  presets_werror.py CMakePresets.json CMakeLists.txt
"""
import json
import re
import sys

presets = {p["name"]: p for p in json.load(open(sys.argv[1]))["configurePresets"]}


def werror(name):
    p = presets[name]
    if "TALVEX_WERROR" in p.get("cacheVariables", {}):
        return p["cacheVariables"]["TALVEX_WERROR"]
    parents = p.get("inherits", [])
    for parent in [parents] if isinstance(parents, str) else parents:
        value = werror(parent)
        if value is not None:
            return value
    return None


failures = ["preset %s: TALVEX_WERROR is %s, not ON" % (n, werror(n))
            for n in presets if werror(n) != "ON"]
if not re.search(r'option\(TALVEX_WERROR "[^"]*" OFF\)', open(sys.argv[2]).read()):
    failures.append("CMakeLists.txt: TALVEX_WERROR does not default to OFF")
for f in failures:
    print("FAILED " + f)
if not failures:
    print("%d configure presets turn TALVEX_WERROR on; the default is off" % len(presets))
sys.exit(1 if failures else 0)
