# The Windows build's own settings, read by the top CMakeLists.txt when the target is
# Windows. Qt comes from the prefix the toolchain file of Qt's own names (or
# CMAKE_PREFIX_PATH), the MariaDB client library from QEL_WINDOWS_MARIADB; both are built
# by scripts/windows-toolchain.
#
# Not on Windows yet: the tools (simulated stations, monitor), the benchmarks and the
# package.
set(QEL_WINDOWS_MARIADB "$ENV{QEL_WINDOWS_MARIADB}" CACHE PATH "Connector/C prefix (scripts/windows-toolchain)")
if(NOT EXISTS "${QEL_WINDOWS_MARIADB}/include/mariadb/mysql.h")
  message(FATAL_ERROR "No Connector/C in QEL_WINDOWS_MARIADB='${QEL_WINDOWS_MARIADB}': run scripts/windows-toolchain")
endif()

# Windows 10 and later; windows.h without min/max macros and the rarely used parts;
# 64-bit file offsets (off_t) and localtime_r and gmtime_r as on Linux.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN _FILE_OFFSET_BITS=64
                        _POSIX_THREAD_SAFE_FUNCTIONS)

find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Network)

add_library(PkgConfig::MARIADB SHARED IMPORTED GLOBAL)
set_target_properties(PkgConfig::MARIADB PROPERTIES
  IMPORTED_IMPLIB "${QEL_WINDOWS_MARIADB}/lib/mariadb/liblibmariadb.dll.a"
  IMPORTED_LOCATION "${QEL_WINDOWS_MARIADB}/lib/mariadb/libmariadb.dll"
  INTERFACE_INCLUDE_DIRECTORIES "${QEL_WINDOWS_MARIADB}/include/mariadb")

# The system libraries the platform files call: WinSock, the random bytes, the
# multimedia timer resolution, the process snapshot and the registry.
set(QEL_WINDOWS_LIBS ws2_32 bcrypt winmm advapi32)

# GoogleTest from Debian's sources (libgtest-dev ships them in /usr/src/googletest).
macro(qel_windows_gtest)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(lib gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
endmacro()
