# Prebuilt binary for linux-arm: ARMv7-A, hard float, VFPv3-D16, which is
# what Debian's arm-linux-gnueabihf cross compiler makes by default (and the
# baseline of 32-bit Raspberry Pi OS from the Pi 2 on); scripts/prebuild.js
# checks the result's ELF attributes.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(TEVRA_PREBUILD_MULTIARCH arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/prebuild.cmake)
