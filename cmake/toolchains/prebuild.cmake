# What every prebuilt binary shares, whatever its target: the C++ runtime
# (libstdc++ and libgcc) is linked in, so that the binary loads into a Node.js
# built against an older libstdc++, or on a system that has none.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libstdc++ -static-libgcc")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
