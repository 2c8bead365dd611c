# Builds the macOS tool on Linux with LLVM's clang and ld64.lld against a macOS SDK, one
# architecture per build tree (CMAKE_OSX_ARCHITECTURES: arm64 or x86_64); scripts/cross-macos
# builds both and joins them. The SDK comes from AUDIOSNAP_MACOS_SDK (a CMake or environment
# variable); LLVM from AUDIOSNAP_LLVM_ROOT, /usr/lib/llvm-16 by default.
set(CMAKE_SYSTEM_NAME Darwin)
# The Darwin kernel of macOS 14.2.
set(CMAKE_SYSTEM_VERSION 23.2.0)

if(NOT AUDIOSNAP_MACOS_SDK)
  set(AUDIOSNAP_MACOS_SDK "$ENV{AUDIOSNAP_MACOS_SDK}")
endif()
if(NOT IS_DIRECTORY "${AUDIOSNAP_MACOS_SDK}/usr/include")
  message(FATAL_ERROR "AUDIOSNAP_MACOS_SDK must name a macOS SDK directory (MacOSX14.2.sdk)")
endif()
if(NOT AUDIOSNAP_LLVM_ROOT)
  set(AUDIOSNAP_LLVM_ROOT /usr/lib/llvm-16)
endif()
# try_compile projects read this file again; they get both settings from here.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES AUDIOSNAP_MACOS_SDK AUDIOSNAP_LLVM_ROOT)

set(CMAKE_OSX_SYSROOT "${AUDIOSNAP_MACOS_SDK}")
set(CMAKE_OSX_DEPLOYMENT_TARGET 14.2 CACHE STRING "Oldest macOS that runs the tool")
list(LENGTH CMAKE_OSX_ARCHITECTURES architecture_count)
if(NOT architecture_count EQUAL 1)
  message(FATAL_ERROR "set CMAKE_OSX_ARCHITECTURES to one architecture (arm64 or x86_64); "
    "scripts/cross-macos joins the builds of both into universal files")
endif()
set(CMAKE_SYSTEM_PROCESSOR ${CMAKE_OSX_ARCHITECTURES})

set(CMAKE_C_COMPILER "${AUDIOSNAP_LLVM_ROOT}/bin/clang")
set(CMAKE_CXX_COMPILER "${AUDIOSNAP_LLVM_ROOT}/bin/clang++")
set(CMAKE_C_COMPILER_TARGET ${CMAKE_OSX_ARCHITECTURES}-apple-macos${CMAKE_OSX_DEPLOYMENT_TARGET})
set(CMAKE_CXX_COMPILER_TARGET ${CMAKE_C_COMPILER_TARGET})
set(CMAKE_AR "${AUDIOSNAP_LLVM_ROOT}/bin/llvm-ar" CACHE FILEPATH "")
set(CMAKE_RANLIB "${AUDIOSNAP_LLVM_ROOT}/bin/llvm-ranlib" CACHE FILEPATH "")
set(CMAKE_INSTALL_NAME_TOOL "${AUDIOSNAP_LLVM_ROOT}/bin/llvm-install-name-tool" CACHE FILEPATH "")

# The x86_64 slice is signed ad hoc like the arm64 one, which ld64.lld signs by default. The C and
# C++ runtimes are named by their versioned stubs: copies of an SDK may carry libSystem.tbd and
# libc++.tbd, which the driver would pick, as files naming their targets instead of as links.
# Linker flags given as CMAKE_EXE_LINKER_FLAGS replace these initial ones, so they repeat them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld -Wl,-adhoc_codesign -nodefaultlibs")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${CMAKE_EXE_LINKER_FLAGS_INIT}")
set(CMAKE_C_STANDARD_LIBRARIES "${AUDIOSNAP_MACOS_SDK}/usr/lib/libSystem.B.tbd")
set(CMAKE_CXX_STANDARD_LIBRARIES
  "${AUDIOSNAP_MACOS_SDK}/usr/lib/libc++.1.tbd ${CMAKE_C_STANDARD_LIBRARIES}")

set(CMAKE_FIND_ROOT_PATH "${AUDIOSNAP_MACOS_SDK}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
