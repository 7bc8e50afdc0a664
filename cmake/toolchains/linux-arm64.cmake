# Prebuilt binary for linux-arm64 (Debian's aarch64-linux-gnu cross toolchain).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(TEVRA_PREBUILD_MULTIARCH aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/prebuild.cmake)
