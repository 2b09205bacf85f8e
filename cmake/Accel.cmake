# Instruction-set flags for the files of the accelerated AES and CRC paths. Only these files are
# compiled for the instructions; the rest of the library keeps the build's baseline flags, and
# the code in them runs only after a run-time check of the CPU. A processor without such paths
# compiles the files to nothing.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$" AND CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(TALVEX_ACCEL_FLAGS_AES -maes -mssse3)
  set(TALVEX_ACCEL_FLAGS_CRC -mpclmul -msse4.1)
  set(TALVEX_ACCEL_FLAGS_VECTOR -mssse3)
  # The 256-bit forms, run only where cpu_features() reports kCpuWide. Such a file must call no
  # inline function of a header outside its own: a copy compiled here with AVX2 could be the one
  # the linker keeps for every caller.
  set(TALVEX_ACCEL_FLAGS_WIDE -mavx2 -mvaes -mvpclmulqdq -maes -mpclmul -msse4.1)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86)$")
  # 32-bit x86 (Android's x86 ABI): the same 128-bit paths; the 256-bit ones are x86-64 only.
  set(TALVEX_ACCEL_FLAGS_AES -maes -mssse3)
  set(TALVEX_ACCEL_FLAGS_CRC -mpclmul -msse4.1)
  set(TALVEX_ACCEL_FLAGS_VECTOR -mssse3)
  set(TALVEX_ACCEL_FLAGS_WIDE "")
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  set(TALVEX_ACCEL_FLAGS_AES -march=armv8-a+crypto)
  set(TALVEX_ACCEL_FLAGS_CRC -march=armv8-a+crc)
  set(TALVEX_ACCEL_FLAGS_VECTOR "")  # Advanced SIMD is in the baseline
  set(TALVEX_ACCEL_FLAGS_WIDE "")  # x86-64 only: such files compile to nothing
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(arm|armv7.*|armv8.*)$")
  # AArch32 on an ARMv8 core (armeabi-v7a apps on a 64-bit phone).
  set(TALVEX_ACCEL_FLAGS_AES -march=armv8-a+crypto -mfpu=crypto-neon-fp-armv8)
  set(TALVEX_ACCEL_FLAGS_CRC -march=armv8-a+crc -mfpu=neon-fp-armv8)
  # ARMv7 with NEON, the one extension an ARMv7 CPU may lack.
  set(TALVEX_ACCEL_FLAGS_VECTOR -mfpu=neon)
  set(TALVEX_ACCEL_FLAGS_WIDE "")
else()
  set(TALVEX_ACCEL_FLAGS_AES "")
  set(TALVEX_ACCEL_FLAGS_CRC "")
  set(TALVEX_ACCEL_FLAGS_VECTOR "")
  set(TALVEX_ACCEL_FLAGS_WIDE "")
endif()

# The accelerated files form their own object library, linked wherever the primitives' objects
# go (the primitives, the static core, the shared library, the fault build of the hostile tests).
function(talvex_accel_objects)
  add_library(talvex_accel_objects OBJECT)
  # Built as the primitives are: their include directories, options and visibility.
  target_include_directories(talvex_accel_objects PRIVATE
    $<TARGET_PROPERTY:talvex_primitive_objects,INCLUDE_DIRECTORIES>)
  target_compile_options(talvex_accel_objects PRIVATE
    $<TARGET_PROPERTY:talvex_primitive_objects,COMPILE_OPTIONS>)
  foreach(prop C_VISIBILITY_PRESET CXX_VISIBILITY_PRESET VISIBILITY_INLINES_HIDDEN)
    get_target_property(value talvex_primitive_objects ${prop})
    set_target_properties(talvex_accel_objects PROPERTIES ${prop} "${value}")
  endforeach()
endfunction()

# talvex_accel_sources(AES|CRC|VECTOR|WIDE file...): adds the files (relative to the calling folder) to
# talvex_accel_objects with that kind's flags.
function(talvex_accel_sources kind)
  foreach(src IN LISTS ARGN)
    set(path "${CMAKE_CURRENT_SOURCE_DIR}/${src}")
    target_sources(talvex_accel_objects PRIVATE "${path}")
    if(TALVEX_ACCEL_FLAGS_${kind})
      set_source_files_properties("${path}" TARGET_DIRECTORY talvex_accel_objects
        PROPERTIES COMPILE_OPTIONS "${TALVEX_ACCEL_FLAGS_${kind}}")
    endif()
  endforeach()
endfunction()

# talvex_probe_wide(VAR): sets VAR to 1 when this machine's CPU has the 256-bit AES and carry-less
# multiply forms as the library detects them (cpu_detect() & kCpuWide), else 0. Compiles and runs
# the library's cpu.cpp once per build folder; the answer is cached.
function(talvex_probe_wide var)
  if(NOT DEFINED TALVEX_CPU_WIDE)
    set(dir "${CMAKE_BINARY_DIR}/cpu-probe")
    try_compile(built "${dir}"
      SOURCES "${PROJECT_SOURCE_DIR}/cmake/cpu_probe.cc" "${PROJECT_SOURCE_DIR}/src/common/cpu.cpp"
      CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${PROJECT_SOURCE_DIR}/src"
      CXX_STANDARD 17
      OUTPUT_VARIABLE log
      COPY_FILE "${dir}/cpu_probe")
    if(NOT built)
      message(FATAL_ERROR "the CPU probe (cmake/cpu_probe.cc) does not build:\n${log}")
    endif()
    execute_process(COMMAND "${dir}/cpu_probe" wide RESULT_VARIABLE rc OUTPUT_VARIABLE out
      OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT rc EQUAL 0 OR NOT out MATCHES "^[01]$")
      message(FATAL_ERROR "the CPU probe failed (exit ${rc}, output '${out}')")
    endif()
    set(TALVEX_CPU_WIDE "${out}" CACHE INTERNAL "1 when the test machine's CPU has kCpuWide")
    message(STATUS "CPU with VAES, VPCLMULQDQ and AVX2 saved by the OS: ${out}")
  endif()
  set(${var} "${TALVEX_CPU_WIDE}" PARENT_SCOPE)
endfunction()

# Environments of the runs of a test that must pass on every path: the accelerated paths where
# the CPU (or the emulator's CPU model) has the instructions; the software paths on the vector
# unit (NAME.soft); and, for the tests registered with ALL_PATHS, the T-table paths of the CPUs
# without a vector unit (NAME.ttable). TALVEX_EXPECT_ACCEL and TALVEX_EXPECT_VECTOR tell the path
# tests what the CPU is meant to have, so that a run that claims one path on a CPU that takes
# another fails instead of testing the same path twice. Under qemu the CPU model decides where
# one exists (cortex-a15 has NEON but neither ARMv8 extension, cortex-r5f not even NEON; every
# AArch64 model has everything); elsewhere the test builds' TALVEX_TEST_SOFTWARE_ONLY switch drops
# the instructions (1) or the vector unit too (2). On x86-64 a fourth run, NAME.xmm, drops only
# the 256-bit forms (TALVEX_TEST_NO_WIDE=1), so that the 128-bit AES-NI and PCLMULQDQ loops keep
# running on CPUs that have VAES; TALVEX_EXPECT_WIDE says whether the run takes the 256-bit forms
# (NAME: as configure found the CPU; NAME.xmm: 0).
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(arm|armv7.*|armv8.*)$")
  set(TALVEX_PATH_ENV_ACCEL "QEMU_CPU=max;TALVEX_EXPECT_ACCEL=1;TALVEX_EXPECT_VECTOR=1")
  set(TALVEX_PATH_ENV_SOFT "QEMU_CPU=cortex-a15;TALVEX_EXPECT_ACCEL=0;TALVEX_EXPECT_VECTOR=1")
  set(TALVEX_PATH_ENV_TTABLE "QEMU_CPU=cortex-r5f;TALVEX_EXPECT_ACCEL=0;TALVEX_EXPECT_VECTOR=0")
elseif(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(TALVEX_PATH_ENV_ACCEL "QEMU_CPU=max;TALVEX_EXPECT_ACCEL=1;TALVEX_EXPECT_VECTOR=1")
  set(TALVEX_PATH_ENV_SOFT
    "QEMU_CPU=max;TALVEX_EXPECT_ACCEL=1;TALVEX_EXPECT_VECTOR=1;TALVEX_TEST_SOFTWARE_ONLY=1")
  set(TALVEX_PATH_ENV_TTABLE
    "QEMU_CPU=max;TALVEX_EXPECT_ACCEL=1;TALVEX_EXPECT_VECTOR=1;TALVEX_TEST_SOFTWARE_ONLY=2")
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86)$")
  # 32-bit x86 (preset x86): the programs run natively on the x86-64 test machine's CPU, which
  # has the instructions, so the switch stands in for the CPUs without them, as on x86-64.
  set(TALVEX_PATH_ENV_ACCEL "TALVEX_EXPECT_ACCEL=1;TALVEX_EXPECT_VECTOR=1")
  set(TALVEX_PATH_ENV_SOFT "TALVEX_EXPECT_ACCEL=1;TALVEX_EXPECT_VECTOR=1;TALVEX_TEST_SOFTWARE_ONLY=1")
  set(TALVEX_PATH_ENV_TTABLE "TALVEX_EXPECT_ACCEL=1;TALVEX_EXPECT_VECTOR=1;TALVEX_TEST_SOFTWARE_ONLY=2")
elseif(TALVEX_ACCEL_FLAGS_AES)
  # x86-64: whether this machine has the 256-bit forms (kCpuWide) is asked of the CPU the tests
  # will run on, by the library's own detection, since not every x86-64 CPU has VAES. A cross
  # build (the Android ABIs) and a build without tests run none of these entries.
  set(wide 0)
  if(NOT CMAKE_CROSSCOMPILING AND (TALVEX_BUILD_TESTS OR TALVEX_BUILD_JNI_TESTS OR TALVEX_BUILD_FUZZ))
    talvex_probe_wide(wide)
  endif()
  set(TALVEX_PATH_ENV_ACCEL "TALVEX_EXPECT_ACCEL=1;TALVEX_EXPECT_VECTOR=1;TALVEX_EXPECT_WIDE=${wide}")
  set(TALVEX_PATH_ENV_SOFT
    "TALVEX_EXPECT_ACCEL=1;TALVEX_EXPECT_VECTOR=1;TALVEX_EXPECT_WIDE=${wide};TALVEX_TEST_SOFTWARE_ONLY=1")
  set(TALVEX_PATH_ENV_TTABLE
    "TALVEX_EXPECT_ACCEL=1;TALVEX_EXPECT_VECTOR=1;TALVEX_EXPECT_WIDE=${wide};TALVEX_TEST_SOFTWARE_ONLY=2")
  set(TALVEX_PATH_ENV_XMM
    "TALVEX_EXPECT_ACCEL=1;TALVEX_EXPECT_VECTOR=1;TALVEX_EXPECT_WIDE=0;TALVEX_TEST_NO_WIDE=1")
else()
  set(TALVEX_PATH_ENV_ACCEL "TALVEX_EXPECT_ACCEL=0;TALVEX_EXPECT_VECTOR=0")
  set(TALVEX_PATH_ENV_SOFT "TALVEX_EXPECT_ACCEL=0;TALVEX_EXPECT_VECTOR=0;TALVEX_TEST_SOFTWARE_ONLY=1")
  set(TALVEX_PATH_ENV_TTABLE "TALVEX_EXPECT_ACCEL=0;TALVEX_EXPECT_VECTOR=0;TALVEX_TEST_SOFTWARE_ONLY=2")
endif()

# talvex_add_path_tests(NAME [BOTH_PATHS ON|OFF] [ALL_PATHS] LABELS labels COMMAND command...):
# registers NAME and, unless BOTH_PATHS is OFF, NAME.soft, the same command on the software
# paths (label software-path); with ALL_PATHS also NAME.ttable, on the paths of a CPU without a
# vector unit (label ttable-path); on x86-64 also NAME.xmm, on the 128-bit instruction loops
# (label xmm-path). NAME then runs on the accelerated paths.
function(talvex_add_path_tests name)
  cmake_parse_arguments(P "ALL_PATHS" "BOTH_PATHS" "LABELS;COMMAND" ${ARGN})
  add_test(NAME ${name} COMMAND ${P_COMMAND})
  set_tests_properties(${name} PROPERTIES LABELS "${P_LABELS}")
  if(DEFINED P_BOTH_PATHS AND NOT P_BOTH_PATHS)
    return()
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${TALVEX_PATH_ENV_ACCEL}")
  add_test(NAME ${name}.soft COMMAND ${P_COMMAND})
  set_tests_properties(${name}.soft PROPERTIES LABELS "${P_LABELS};software-path"
    ENVIRONMENT "${TALVEX_PATH_ENV_SOFT}")
  if(DEFINED TALVEX_PATH_ENV_XMM)
    add_test(NAME ${name}.xmm COMMAND ${P_COMMAND})
    set_tests_properties(${name}.xmm PROPERTIES LABELS "${P_LABELS};xmm-path"
      ENVIRONMENT "${TALVEX_PATH_ENV_XMM}")
  endif()
  if(P_ALL_PATHS)
    add_test(NAME ${name}.ttable COMMAND ${P_COMMAND})
    set_tests_properties(${name}.ttable PROPERTIES LABELS "${P_LABELS};ttable-path"
      ENVIRONMENT "${TALVEX_PATH_ENV_TTABLE}")
  endif()
endfunction()

# talvex_core2duo_test(NAME): on 32-bit x86 (the x86 preset), NAME.core2duo runs the test program
# NAME under qemu-i386 with the Core 2 model (SSSE3 without AES-NI or PCLMULQDQ, as the first
# Atom phones), so that the paths such a CPU takes are chosen from CPUID. The programs otherwise
# run natively, on this machine's CPU, which has the instructions. Without qemu-i386
# (scripts/setup.sh installs it) the entry fails instead of passing untested.
function(talvex_core2duo_test name)
  if(NOT (TALVEX_BUILD_TESTS AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86)$" AND NOT ANDROID))
    return()
  endif()
  find_program(TALVEX_QEMU_I386 qemu-i386)
  if(TALVEX_QEMU_I386)
    add_test(NAME ${name}.core2duo COMMAND ${TALVEX_QEMU_I386} -cpu core2duo $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name}.core2duo COMMAND ${CMAKE_COMMAND} -E false)
  endif()
  set_tests_properties(${name}.core2duo PROPERTIES LABELS "unit;software-path"
    ENVIRONMENT "TALVEX_EXPECT_ACCEL=0;TALVEX_EXPECT_VECTOR=1")
endfunction()
