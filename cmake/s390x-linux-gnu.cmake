# s390x (IBM Z, big-endian): cmake -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake
set(KRV99_CROSS_TRIPLE s390x-linux-gnu)
set(KRV99_CROSS_PROCESSOR s390x)
set(KRV99_CROSS_DEBIAN_ARCH s390x)
set(KRV99_CROSS_QEMU_NAME qemu-s390x-static)
include(${CMAKE_CURRENT_LIST_DIR}/CrossLinux.cmake)
