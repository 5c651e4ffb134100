# arm64 (little-endian, NEON): cmake -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(KRV99_CROSS_TRIPLE aarch64-linux-gnu)
set(KRV99_CROSS_PROCESSOR aarch64)
set(KRV99_CROSS_DEBIAN_ARCH arm64)
set(KRV99_CROSS_QEMU_NAME qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/CrossLinux.cmake)
