# What every prebuilt binary shares, whatever its target:
# - the C++ runtime (libstdc++ and libgcc) is linked in, so that the binary
#   loads into a Node.js built against an older libstdc++, or on a system
#   that has none;
# - it links against the glibc of TEVRA_PREBUILD_SYSROOT (Debian 11, fetched
#   by scripts/sysroot.js), so that it needs no newer glibc than that, plus
#   TEVRA_PREBUILD_COMPAT (glibc_compat.c), which stands in for the few newer
#   glibc symbols that the toolchain's static C++ runtime refers to.
# scripts/prebuild.js sets both; the toolchain file of each target sets
# TEVRA_PREBUILD_MULTIARCH, Debian's name for its library folder.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TEVRA_PREBUILD_SYSROOT TEVRA_PREBUILD_COMPAT)
if(NOT TEVRA_PREBUILD_SYSROOT OR NOT TEVRA_PREBUILD_COMPAT)
  message(FATAL_ERROR "The prebuild toolchains are run by scripts/prebuild.js (npm run prebuild)")
endif()
set(_libs "${TEVRA_PREBUILD_SYSROOT}/usr/lib/${TEVRA_PREBUILD_MULTIARCH}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT
  "-static-libstdc++ -static-libgcc -pthread --sysroot=${TEVRA_PREBUILD_SYSROOT} -B${_libs} -L${_libs} \
-L${TEVRA_PREBUILD_SYSROOT}/lib/${TEVRA_PREBUILD_MULTIARCH} ${TEVRA_PREBUILD_COMPAT}")
