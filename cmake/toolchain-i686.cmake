# Cross-build for 32-bit x86 (i686) with Debian's i686-linux-gnu toolchain, on the baseline of
# Android's x86 ABI (i686 with SSSE3). The x86-64 kernels of the test machines run i386 programs
# themselves: the programs are linked against the toolchain's own root (its loader and its
# libraries), so they run natively, no emulator, on the test machine's own CPU.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_C_FLAGS_INIT "-march=i686 -mtune=generic -mssse3 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-march=i686 -mtune=generic -mssse3 -mfpmath=sse")
set(TALVEX_X86_ROOT /usr/i686-linux-gnu CACHE PATH "Library root of the i686 toolchain")
set(CMAKE_EXE_LINKER_FLAGS_INIT
  "-Wl,--dynamic-linker=${TALVEX_X86_ROOT}/lib/ld-linux.so.2 -Wl,-rpath,${TALVEX_X86_ROOT}/lib")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,-rpath,${TALVEX_X86_ROOT}/lib")
set(CMAKE_FIND_ROOT_PATH ${TALVEX_X86_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
