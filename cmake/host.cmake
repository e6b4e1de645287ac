# The host build: the driver as a static library, the simulated platform, hooksim and tests,
# all under AddressSanitizer and UndefinedBehaviorSanitizer. HOST_TOOLS_ONLY builds the user
# tools alone (hooksim, mkcapsule), as `make tools` and `make demo` do, without the tests and
# their packages; HOST_SANITIZERS OFF builds them without sanitizers (a release build).
option(HOST_SANITIZERS "Build the host code under ASan and UBSan" ON)
option(HOST_TOOLS_ONLY "Build hooksim and mkcapsule only, without the tests" OFF)
if(NOT HOST_TOOLS_ONLY)
  find_package(GTest REQUIRED)
endif()
find_package(nlohmann_json REQUIRED)
find_package(ZLIB REQUIRED)
find_package(CLI11 CONFIG QUIET)
# The CPU emulator that runs the driver image (hooksim --image). Its header is compiled against;
# the library is not linked but loaded when the first image runs (sim/emulation/unicorn_library.h),
# so it is only looked for here, to fail at configuration rather than at the first image.
find_path(UNICORN_INCLUDE_DIR unicorn/unicorn.h REQUIRED)
find_library(UNICORN_LIBRARY unicorn REQUIRED)

# Line tables are what a sanitizer report and a backtrace need; full debug information
# (HOST_DEBUG_INFO=full, for a debugger) makes the objects several times larger and the links slower.
set(HOST_DEBUG_INFO lines CACHE STRING "Debug information in the host build: lines or full")
set_property(CACHE HOST_DEBUG_INFO PROPERTY STRINGS lines full)
if(HOST_DEBUG_INFO STREQUAL "lines")
  set(HOST_DEBUG_FLAG -gline-tables-only)
  set(CMAKE_CXX_FLAGS_DEBUG "-gline-tables-only")
else()
  set(HOST_DEBUG_FLAG -g)
endif()
if(HOST_SANITIZERS)
  set(SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_compile_options(${SANITIZERS} ${HOST_DEBUG_FLAG})
endif()
# -rdynamic keeps the driver's function names readable for the trace. lld links the test
# programs, each the whole simulator, several times faster than the default linker.
add_link_options(${SANITIZERS} -rdynamic)
find_program(LLD_LINKER ld.lld)
if(LLD_LINKER)
  add_link_options(-fuse-ld=lld)
endif()
# Position-dependent programs: a sanitized test program that holds the whole simulator has close
# to a million relative relocations, which the loader applies at every start, and ctest starts
# one process per test.
add_compile_options(-fno-pie)
add_link_options(-no-pie)

# The standard and JSON headers nearly every host file includes, compiled once per target that
# uses them rather than once per file (CMAKE_DISABLE_PRECOMPILE_HEADERS=ON builds without, which
# shows a file that leans on them for an include of its own).
set(HOST_PRECOMPILED_HEADERS <algorithm> <cstdint> <cstring> <functional> <map> <memory> <optional> <set>
    <string> <string_view> <vector> <nlohmann/json.hpp>)

# The full device-path text converter: scenarios name devices by their text. (A test links the
# image's names-only variant in its place, tests/CMakeLists.txt.)
add_library(platform_driver STATIC ${DRIVER_SOURCES} ${DEVICE_PATH_NODES_FULL_SOURCES})
target_include_directories(platform_driver PUBLIC ${FIRMWARE_INCLUDES})
target_compile_options(platform_driver PRIVATE ${FIRMWARE_WARNINGS} -fno-threadsafe-statics)
# The module globals in sections of their own, which sim::ResetDriverGlobals puts back to their
# first values (a fuzz target's boots share one process).
target_compile_options(platform_driver PRIVATE -include ${CMAKE_SOURCE_DIR}/sim/firmware/driver_globals_section.h)
# The capsule image hash runs over 9 MiB images in many tests: optimised even in a Debug build
# (still under the sanitizers), or each hash takes seconds.
set_source_files_properties(${DRIVER_ROOT}/lib/sha256.cpp PROPERTIES COMPILE_OPTIONS -O2)
# The build identifier stays writable on the host, for tests and scenarios of other builds, and
# so do the capsule check's options, so that one host build tests the decision every way.
target_compile_definitions(platform_driver PRIVATE ${FIRMWARE_DEFINITIONS}
                           PUBLIC "FIRMWARE_BUILD_ID_STORAGE=" ${SECURE_FLASH_OPTION_DEFINITIONS}
                                  "SECURE_FLASH_OPTIONS_WRITABLE")

# The simulated platform, in rooms: firmware services, device models, sibling fakes, the
# scenario format and the report.
file(GLOB SIM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/sim/*.cpp ${CMAKE_SOURCE_DIR}/sim/*/*.cpp)
# An object library, so that every model and decoder that registers itself is linked in.
add_library(platform_sim OBJECT ${SIM_SOURCES})
target_include_directories(platform_sim PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(platform_sim PUBLIC platform_driver capsule_builder firmware_volume pe_image bounded_files
                      nlohmann_json::nlohmann_json ZLIB::ZLIB ${CMAKE_DL_LIBS})
target_include_directories(platform_sim PRIVATE ${UNICORN_INCLUDE_DIR})
target_compile_options(platform_sim PRIVATE -Wall -Wextra -Werror)
# Hook handlers whose results the trace records (sim/report/handler_results.cpp), by mangled name.
target_link_options(platform_sim INTERFACE -Wl,--wrap=_Z20TbtSyncSecurityLeveljjPvj)
# With the platform's header too, which most of the simulator's files and of the tests include
# and which brings in every firmware room's.
set(SIM_PRECOMPILED_HEADERS ${HOST_PRECOMPILED_HEADERS} ${CMAKE_SOURCE_DIR}/sim/firmware/platform.h)
target_precompile_headers(platform_sim PRIVATE ${SIM_PRECOMPILED_HEADERS})
# Every process that names a caller in its trace (each test is one) first reads and sorts the
# executable's symbol table: optimised even in a Debug build, where that took most of a short
# test's time. (Not with the precompiled header, which is made unoptimised.)
set_source_files_properties(${CMAKE_SOURCE_DIR}/sim/trace/symbol_names.cpp PROPERTIES COMPILE_OPTIONS -O2
                            SKIP_PRECOMPILE_HEADERS ON)

add_subdirectory(host/files)
add_subdirectory(host/json)
add_subdirectory(host/firmware_volume)
add_subdirectory(host/flash_image)
add_subdirectory(host/capsule)
add_subdirectory(host/pe)
add_subdirectory(tools/mkcapsule)
add_subdirectory(tools/mkffs)
add_subdirectory(tools/hooksim)

if(NOT HOST_TOOLS_ONLY)
  enable_testing()
  include(GoogleTest)
  add_subdirectory(tests)
else()
  find_package(GTest QUIET)
  if(GTest_FOUND)
    include(tests/image/comparison.cmake)
  endif()
endif()
