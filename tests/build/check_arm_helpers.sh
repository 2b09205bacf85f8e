#!/usr/bin/env bash
# Fails when the 32-bit ARM build of the library calls a libgcc arithmetic helper (division,
# modulo, 64-bit shifts or multiplications done in software: __aeabi_uidiv, __aeabi_uldivmod,
# __aeabi_idiv, __udivsi3, ...) anywhere but in the long division of the multi-precision code,
# whose half-digit quotient is a 32-by-32-bit division by design. On a core without a divide
# instruction, such a call in a hot loop costs tens of cycles per iteration.
#
# The ctest entry build.arm_no_helper_calls of the armhf preset; by hand:
#   tests/build/check_arm_helpers.sh LIBRARY.so [OBJDUMP]
# Prints every helper call site with the function that holds it. A disassembly that shows no
# function at all (an objdump that could not read the library) is a failure, not a pass.
set -euo pipefail
lib="${1:?usage: tests/build/check_arm_helpers.sh LIBRARY.so [OBJDUMP]}"
objdump="${2:-arm-linux-gnueabihf-objdump}"

# Functions that may call the 32-bit unsigned division: the division, the members that have it
# inlined (reduce, modular multiply and exponentiation, inverse, gcd) and the half-digit quotient's
# own entry point for its tests.
allowed_fn='^(GG09|GG1[0-4]|_ZN12_GLOBAL__N_1[0-9]+(divide|reduce|half_digit_quotient|mod_multiply|mod_square)[A-Za-z0-9_]*|_ZN6talvex[0-9]+mp_half_digit_quotient[A-Za-z0-9_]*)$'
allowed_helper='^(__aeabi_uidiv|__aeabi_uidivmod|__udivsi3)$'
helpers='^(__aeabi_(u?idiv(mod)?|u?ldivmod|llsl|llsr|lasr|lmul|lcmp|ulcmp)|__(u?div|u?mod)[sd]i3|__(ashl|ashr|lshr|mul)di3)$'

"$objdump" -d "$lib" | awk -v allowed_fn="$allowed_fn" -v allowed_helper="$allowed_helper" \
    -v helpers="$helpers" '
  # A function header: "0001cd00 <name>:"
  /^[0-9a-f]+ <[^>]+>:$/ {
    fn = $2; sub(/^</, "", fn); sub(/>:$/, "", fn)
    functions++
    next
  }
  # A call or tail call: "bl 1cd00 <__udivsi3>", "blx ...", "b.w ... <__aeabi_...>"
  /\t(bl|blx|b|b\.w)\t/ {
    target = $NF
    if (target !~ /^</) next
    sub(/^</, "", target); sub(/>$/, "", target); sub(/\+0x[0-9a-f]+$/, "", target)
    if (target !~ helpers) next
    if (fn ~ helpers) next                  # the helpers among themselves
    ok = (fn ~ allowed_fn && target ~ allowed_helper)
    printf "%-8s %-40s calls %s\n", ok ? "allowed" : "FORBIDDEN", fn, target
    if (!ok) bad = 1
    calls++
  }
  END {
    if (functions == 0) {
      print "FAIL: the disassembly shows no function: nothing was checked"
      exit 1
    }
    if (calls == 0) print "no libgcc arithmetic helper is called (" functions " functions)"
    exit bad
  }'
