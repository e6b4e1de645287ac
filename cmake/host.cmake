# The host build: the driver as a static library, the simulated platform, hooksim and tests,
# all under AddressSanitizer and UndefinedBehaviorSanitizer.
find_package(GTest REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(ZLIB REQUIRED)
find_package(CLI11 CONFIG QUIET)

# SIM_SANITIZE OFF and SIM_TESTS OFF give the plain simulator the fault sweep of `make test`
# runs on (build/sweep): hooksim alone, optimised, without sanitizers or the fuzzers'
# coverage instrumentation.
option(SIM_SANITIZE "Build under AddressSanitizer and UndefinedBehaviorSanitizer" ON)
option(SIM_TESTS "Build the tests and fuzz targets" ON)
if(SIM_SANITIZE)
  set(SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_compile_options(${SANITIZERS} -g)
else()
  set(SANITIZERS)
  add_compile_options(-fno-omit-frame-pointer)
endif()
add_link_options(${SANITIZERS} -rdynamic)

add_library(platform_driver STATIC ${DRIVER_SOURCES})
target_include_directories(platform_driver PUBLIC ${FIRMWARE_INCLUDES})
target_compile_options(platform_driver PRIVATE ${FIRMWARE_WARNINGS} -fno-threadsafe-statics)
# The build identifier stays writable on the host, for tests and scenarios of other builds.
target_compile_definitions(platform_driver PRIVATE ${FIRMWARE_DEFINITIONS} PUBLIC "FIRMWARE_BUILD_ID_STORAGE=")

# The simulated platform, in rooms: firmware services, device models, sibling fakes, the
# scenario format and the report.
file(GLOB SIM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/sim/*.cpp ${CMAKE_SOURCE_DIR}/sim/*/*.cpp)
# An object library, so that every model and decoder that registers itself is linked in.
add_library(platform_sim OBJECT ${SIM_SOURCES})
target_include_directories(platform_sim PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(platform_sim PUBLIC platform_driver capsule_builder nlohmann_json::nlohmann_json ZLIB::ZLIB)
target_compile_options(platform_sim PRIVATE -Wall -Wextra -Werror)
# Hook handlers whose results the trace records (sim/report/handler_results.cpp), by mangled name.
target_link_options(platform_sim INTERFACE -Wl,--wrap=_Z20TbtSyncSecurityLeveljjPvj)

add_subdirectory(host/json)
add_subdirectory(host/capsule)
add_subdirectory(tools/mkcapsule)
add_subdirectory(tools/hooksim)

if(SIM_TESTS)
  enable_testing()
  include(GoogleTest)
  add_subdirectory(tests)
endif()
