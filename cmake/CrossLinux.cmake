# Shared by the cross toolchain files (aarch64-linux-gnu.cmake,
# s390x-linux-gnu.cmake): Debian's cross compiler for KRV99_CROSS_TRIPLE, the
# target's libraries from a sysroot of unpacked Debian packages, and
# qemu-user-static to run what was built (tests, gtest's test discovery).
#
# The sysroot holds only the libraries the program's engine links (OpenSSL,
# utf8proc) and the tests' reference libargon2, each as Debian ships it for
# the target; `scripts/install-deps.sh test` prepares it in
# build-cross/sysroot/<Debian architecture>. The C library and libstdc++
# come with the cross compiler (/usr/<triple>).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${KRV99_CROSS_PROCESSOR})
set(CMAKE_C_COMPILER ${KRV99_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${KRV99_CROSS_TRIPLE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${KRV99_CROSS_TRIPLE})

if(NOT KRV99_CROSS_SYSROOT)
  get_filename_component(KRV99_CROSS_SYSROOT
    "${CMAKE_CURRENT_LIST_DIR}/../build-cross/sysroot/${KRV99_CROSS_DEBIAN_ARCH}" ABSOLUTE)
endif()
set(KRV99_CROSS_SYSROOT "${KRV99_CROSS_SYSROOT}" CACHE PATH "Unpacked target libraries")
if(NOT EXISTS "${KRV99_CROSS_SYSROOT}/usr/lib/${KRV99_CROSS_TRIPLE}")
  message(FATAL_ERROR "no target libraries in ${KRV99_CROSS_SYSROOT}: run scripts/install-deps.sh test")
endif()
set(_krv99_target_libs "${KRV99_CROSS_SYSROOT}/usr/lib/${KRV99_CROSS_TRIPLE}")

# Libraries, headers and packages of the target only; programs of the host.
set(CMAKE_FIND_ROOT_PATH "${KRV99_CROSS_SYSROOT}" /usr/${KRV99_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(OPENSSL_ROOT_DIR "${KRV99_CROSS_SYSROOT}/usr")
set(ENV{PKG_CONFIG_LIBDIR} "${_krv99_target_libs}/pkgconfig:${KRV99_CROSS_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${KRV99_CROSS_SYSROOT}")
# nlohmann-json is headers only and the same for every architecture: the
# host's copy (the tests read the vector file with it).
if(NOT nlohmann_json_DIR AND EXISTS /usr/share/cmake/nlohmann_json)
  set(nlohmann_json_DIR /usr/share/cmake/nlohmann_json)
endif()

# OpenSSL's configuration header lives in the multiarch folder; the linker
# finds the libraries' own dependencies beside them.
set(CMAKE_C_FLAGS_INIT "-isystem ${KRV99_CROSS_SYSROOT}/usr/include/${KRV99_CROSS_TRIPLE}")
set(CMAKE_CXX_FLAGS_INIT "-isystem ${KRV99_CROSS_SYSROOT}/usr/include/${KRV99_CROSS_TRIPLE}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-rpath-link,${_krv99_target_libs}")

# The target's loader and C library from the cross compiler's folder, the
# other libraries from the sysroot.
find_program(KRV99_CROSS_QEMU ${KRV99_CROSS_QEMU_NAME} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR
  "${KRV99_CROSS_QEMU};-L;/usr/${KRV99_CROSS_TRIPLE};-E;LD_LIBRARY_PATH=${_krv99_target_libs}")
