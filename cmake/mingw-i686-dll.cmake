# The DLL itself: the toolchain's win32 thread model, whose runtime gives its
# TLS slots back when the library is unloaded.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-i686.cmake)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-win32)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-win32)
