# Stands in for the NDK's build/cmake/android.toolchain.cmake (the file the Android Gradle plugin
# passes to CMake) on a machine that has no NDK: the library is configured and built the way an
# app's build configures it, so that what only happens there (the Android branches of the CMake
# code and of the sources, the NDK's default flags, -Werror under LLVM 19) is seen here.
#   cmake -S . -B build/android-arm64-v8a -G Ninja --toolchain cmake/toolchain-android.cmake \
#         -DANDROID_ABI=arm64-v8a -DCMAKE_BUILD_TYPE=Release ...
#
# What is the NDK's (r28): CMAKE_SYSTEM_NAME Android with CMAKE_SYSTEM_VERSION 1 (which keeps
# CMake's own NDK handling out), ANDROID, ANDROID_ABI (armeabi-v7a, arm64-v8a, x86_64),
# ANDROID_PLATFORM and ANDROID_PLATFORM_LEVEL (android-21 unless given), CMAKE_ANDROID_ARCH_ABI,
# the processor names, the compiler and linker flags of every build type, llvm-ar, llvm-ranlib and
# llvm-strip, the C++ runtime linked statically (ANDROID_STL c++_static) and the standard
# libraries -latomic -lm. The compiler is clang 19 and the linker lld 19, as in the NDK.
#
# What stands in for the rest:
# - the sysroot: Debian's cross roots (/usr/arm-linux-gnueabihf, /usr/aarch64-linux-gnu) and the
#   machine's own for x86_64, with glibc where the NDK has bionic, so the compiler's targets are
#   the linux-gnu ones; __ANDROID__ and __ANDROID_MIN_SDK_VERSION__, which the NDK's targets
#   predefine, are defined here, so the sources take their Android branches;
# - armeabi-v7a passes floats in VFP registers (Debian's armhf) where the NDK passes them in core
#   registers; the library passes none to libc;
# - x86 is Debian's i686 cross root (g++-i686-linux-gnu, libc6-dev-i386-cross);
# - the compiler runtime: libgcc and its unwinder, linked statically, where the NDK links
#   compiler-rt's builtins and libunwind statically;
# - jni.h, part of the NDK's sysroot, comes from the JDK (TALVEX_ANDROID_JNI_INCLUDE_DIR);
# - r28's driver links 64-bit code for 16 KB pages by itself; this file does not, so that the
#   build shows the library's own link options do it (an app may use an older NDK).
# The libraries built with it are for inspection (symbols, program headers, dependencies): they
# load against glibc, not on a device.
cmake_minimum_required(VERSION 3.22)

set(CMAKE_SYSTEM_VERSION 1)
set(CMAKE_SYSTEM_NAME Android)
set(ANDROID TRUE)
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ANDROID_ABI ANDROID_PLATFORM TALVEX_ANDROID_JNI_INCLUDE_DIR)

if(NOT ANDROID_ABI)
  set(ANDROID_ABI armeabi-v7a)  # the NDK's default
endif()
if(NOT ANDROID_PLATFORM)
  set(ANDROID_PLATFORM android-21)
endif()
string(REPLACE "android-" "" ANDROID_PLATFORM_LEVEL "${ANDROID_PLATFORM}")
if(NOT ANDROID_PLATFORM_LEVEL MATCHES "^[0-9]+$")
  message(FATAL_ERROR "ANDROID_PLATFORM must be android-<API level>, got ${ANDROID_PLATFORM}")
endif()
set(ANDROID_NATIVE_API_LEVEL ${ANDROID_PLATFORM_LEVEL})
set(CMAKE_ANDROID_ARCH_ABI ${ANDROID_ABI})
set(ANDROID_STL c++_static)
set(ANDROID_ARM_MODE thumb)

if(ANDROID_ABI STREQUAL armeabi-v7a)
  set(CMAKE_SYSTEM_PROCESSOR armv7-a)
  set(_talvex_target arm-linux-gnueabihf)
  set(_talvex_root /usr/arm-linux-gnueabihf)
  set(_talvex_ndk_target armv7a-linux-androideabi)
  set(_talvex_baseline "-mfpu=neon")
elseif(ANDROID_ABI STREQUAL arm64-v8a)
  set(CMAKE_SYSTEM_PROCESSOR aarch64)
  set(_talvex_target aarch64-linux-gnu)
  set(_talvex_root /usr/aarch64-linux-gnu)
  set(_talvex_ndk_target aarch64-linux-android)
  set(_talvex_baseline "")
elseif(ANDROID_ABI STREQUAL x86)
  set(CMAKE_SYSTEM_PROCESSOR i686)
  set(_talvex_target i686-linux-gnu)
  set(_talvex_root /usr/i686-linux-gnu)
  set(_talvex_ndk_target i686-linux-android)
  set(_talvex_baseline "-march=i686 -mtune=generic -mssse3")
elseif(ANDROID_ABI STREQUAL x86_64)
  set(CMAKE_SYSTEM_PROCESSOR x86_64)
  set(_talvex_target x86_64-linux-gnu)
  set(_talvex_root /usr)
  set(_talvex_ndk_target x86_64-linux-android)
  set(_talvex_baseline "-msse4.2 -mpopcnt -mcx16")
else()
  message(FATAL_ERROR "ANDROID_ABI must be armeabi-v7a, arm64-v8a, x86 or x86_64, got ${ANDROID_ABI}")
endif()

# For tests/build/android_baseline.py: the NDK's compiler target and the flags that stand in for it.
set(TALVEX_ANDROID_NDK_TARGET "${_talvex_ndk_target}${ANDROID_PLATFORM_LEVEL}" CACHE INTERNAL "")
set(TALVEX_ANDROID_BASELINE_FLAGS "${_talvex_baseline}" CACHE INTERNAL "")

set(CMAKE_C_COMPILER clang-19)
set(CMAKE_CXX_COMPILER clang++-19)
set(CMAKE_C_COMPILER_TARGET ${_talvex_target})
set(CMAKE_CXX_COMPILER_TARGET ${_talvex_target})
set(CMAKE_AR llvm-ar-19 CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB llvm-ranlib-19 CACHE FILEPATH "Ranlib")
set(CMAKE_STRIP llvm-strip-19 CACHE FILEPATH "Strip")
set(CMAKE_NM llvm-nm-19 CACHE FILEPATH "nm")
set(CMAKE_READELF llvm-readelf-19 CACHE FILEPATH "readelf")
set(CMAKE_OBJDUMP llvm-objdump-19 CACHE FILEPATH "objdump")

# The NDK's flags, in its order.
set(_talvex_flags "-g -DANDROID -fdata-sections -ffunction-sections -funwind-tables")
string(APPEND _talvex_flags " -fstack-protector-strong -no-canonical-prefixes -D_FORTIFY_SOURCE=2")
if(ANDROID_ABI STREQUAL armeabi-v7a)
  string(APPEND _talvex_flags " -march=armv7-a -mthumb")
endif()
if(ANDROID_ABI STREQUAL x86 AND ANDROID_PLATFORM_LEVEL LESS 24)
  string(APPEND _talvex_flags " -mstackrealign")  # old x86 devices misalign the stack
endif()
string(APPEND _talvex_flags " -Wformat -Werror=format-security")
# What the NDK's targets give by themselves: predefined macros and the instruction-set baseline.
string(APPEND _talvex_flags
  " -D__ANDROID__ -D__ANDROID_MIN_SDK_VERSION__=${ANDROID_PLATFORM_LEVEL}")
if(_talvex_baseline)
  string(APPEND _talvex_flags " ${_talvex_baseline}")
endif()
if(ANDROID_ABI STREQUAL armeabi-v7a)
  set(_talvex_release "-Oz -DNDEBUG")
else()
  set(_talvex_release "-O2 -DNDEBUG")
endif()
set(_talvex_link "-fuse-ld=lld -Wl,--build-id=sha1")
if(ANDROID_PLATFORM_LEVEL LESS 29)
  string(APPEND _talvex_link " -Wl,--no-rosegment")
endif()
string(APPEND _talvex_link " -Wl,--fatal-warnings -Wl,--no-undefined -Qunused-arguments")
string(APPEND _talvex_link " -static-libstdc++ -static-libgcc")

# As the NDK does: the cached flags start empty (the user's own go there), and the NDK's are put
# before them, so that CMake's defaults for Debug and Release are not used.
foreach(lang C CXX)
  set(CMAKE_${lang}_FLAGS "" CACHE STRING "Flags used by the compiler during all build types.")
  set(CMAKE_${lang}_FLAGS_DEBUG "" CACHE STRING "Flags used by the compiler during debug builds.")
  set(CMAKE_${lang}_FLAGS_RELEASE "" CACHE STRING
    "Flags used by the compiler during release builds.")
  set(CMAKE_${lang}_FLAGS "${_talvex_flags} $CACHE{CMAKE_${lang}_FLAGS}")
  set(CMAKE_${lang}_FLAGS_DEBUG "-O0 -fno-limit-debug-info $CACHE{CMAKE_${lang}_FLAGS_DEBUG}")
  set(CMAKE_${lang}_FLAGS_RELEASE "${_talvex_release} $CACHE{CMAKE_${lang}_FLAGS_RELEASE}")
  set(CMAKE_${lang}_STANDARD_LIBRARIES_INIT "-latomic -lm")
endforeach()
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_talvex_link}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_talvex_link}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_talvex_link} -Wl,--gc-sections")

# jni.h and jni_md.h, from the JDK.
if(NOT TALVEX_ANDROID_JNI_INCLUDE_DIR)
  set(TALVEX_ANDROID_JNI_INCLUDE_DIR /usr/lib/jvm/java-17-openjdk-amd64/include)
endif()
if(NOT EXISTS "${TALVEX_ANDROID_JNI_INCLUDE_DIR}/jni.h")
  message(FATAL_ERROR "no jni.h in ${TALVEX_ANDROID_JNI_INCLUDE_DIR}: set TALVEX_ANDROID_JNI_INCLUDE_DIR "
                      "to a JDK's include folder")
endif()
foreach(lang C CXX)
  set(CMAKE_${lang}_STANDARD_INCLUDE_DIRECTORIES
    "${TALVEX_ANDROID_JNI_INCLUDE_DIR}" "${TALVEX_ANDROID_JNI_INCLUDE_DIR}/linux")
endforeach()

set(CMAKE_POSITION_INDEPENDENT_CODE TRUE)
list(APPEND CMAKE_FIND_ROOT_PATH "${_talvex_root}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
