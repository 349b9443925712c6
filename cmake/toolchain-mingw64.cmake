# Cross build for 64-bit Windows with Debian's MinGW-w64 (posix thread model,
# for std::thread and std::mutex). The runtime is linked in statically, so
# that the programs need no DLL beyond Windows' own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(STB_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${STB_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${STB_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${STB_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${STB_MINGW_TRIPLE})
# Programs are the build machine's; libraries and headers only the target's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# winpthread comes in as an archive too (-static above); tests run under Wine
# find nothing to load beside them.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
