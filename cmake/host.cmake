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
# The CPU emulator that runs the driver image (hooksim --image).
find_path(UNICORN_INCLUDE_DIR unicorn/unicorn.h REQUIRED)
find_library(UNICORN_LIBRARY unicorn REQUIRED)

if(HOST_SANITIZERS)
  set(SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_compile_options(${SANITIZERS} -g)
endif()
# -rdynamic keeps the driver's function names readable for the trace.
add_link_options(${SANITIZERS} -rdynamic)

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
# so does the capsule image binding, so that one host build tests the decision both ways.
target_compile_definitions(platform_driver PRIVATE ${FIRMWARE_DEFINITIONS}
                           PUBLIC "FIRMWARE_BUILD_ID_STORAGE=" ${SECURE_FLASH_BIND_IMAGE_DEFINITION}
                                  "SECURE_FLASH_BIND_IMAGE_STORAGE=")

# The simulated platform, in rooms: firmware services, device models, sibling fakes, the
# scenario format and the report.
file(GLOB SIM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/sim/*.cpp ${CMAKE_SOURCE_DIR}/sim/*/*.cpp)
# An object library, so that every model and decoder that registers itself is linked in.
add_library(platform_sim OBJECT ${SIM_SOURCES})
target_include_directories(platform_sim PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(platform_sim PUBLIC platform_driver capsule_builder firmware_volume pe_image
                      nlohmann_json::nlohmann_json ZLIB::ZLIB ${UNICORN_LIBRARY})
target_include_directories(platform_sim PRIVATE ${UNICORN_INCLUDE_DIR})
target_compile_options(platform_sim PRIVATE -Wall -Wextra -Werror)
# Hook handlers whose results the trace records (sim/report/handler_results.cpp), by mangled name.
target_link_options(platform_sim INTERFACE -Wl,--wrap=_Z20TbtSyncSecurityLeveljjPvj)

add_subdirectory(host/json)
add_subdirectory(host/firmware_volume)
add_subdirectory(host/capsule)
add_subdirectory(host/pe)
add_subdirectory(tools/mkcapsule)
add_subdirectory(tools/mkffs)
add_subdirectory(tools/hooksim)

if(NOT HOST_TOOLS_ONLY)
  enable_testing()
  include(GoogleTest)
  add_subdirectory(tests)
endif()
