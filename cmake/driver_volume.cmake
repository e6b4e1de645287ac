# The driver as a platform build takes it: build/efi/PlatformHookDxe.ffs (an FFS file of type
# EFI_FV_FILETYPE_DRIVER) and build/efi/PlatformHookDxe.fv (a firmware volume holding it),
# written by mkffs, which a host configuration of this tree of its own builds first: the image
# build's toolchain makes no host programs.
include(ExternalProject)

# GUID settings are checked here and turned into C initialisers (NAME_INITIALIZER) for the
# QEMU harness, which looks for the files by these names.
function(check_guid_setting name)
  string(REPEAT "[0-9A-Fa-f]" 4 h4)
  string(REPEAT "${h4}" 2 h8)
  string(REPEAT "${h4}" 3 h12)
  if(NOT ${name} MATCHES "^${h8}-${h4}-${h4}-${h4}-${h12}$")
    message(FATAL_ERROR "${name} must be a GUID (8-4-4-4-12 hex digits), got \"${${name}}\"")
  endif()
  set(g ${${name}})
  string(SUBSTRING ${g} 0 8 d1)
  string(SUBSTRING ${g} 9 4 d2)
  string(SUBSTRING ${g} 14 4 d3)
  set(d4 "")
  foreach(at 19 21 24 26 28 30 32 34)
    string(SUBSTRING ${g} ${at} 2 byte)
    list(APPEND d4 "0x${byte}")
  endforeach()
  list(JOIN d4 "," d4)
  set(${name}_INITIALIZER "{0x${d1},0x${d2},0x${d3},{${d4}}}" PARENT_SCOPE)
endfunction()

set(PLATFORM_HOOK_FILE_GUID "F72EAF93-8DA7-4231-B926-A73F5E9C50BF" CACHE STRING "Name GUID of the driver's FFS file")
set(PLATFORM_HOOK_FV_NAME_GUID "3DD4EC6E-906A-4165-99FB-712391CDD877" CACHE STRING
    "Name GUID of the firmware volume that holds the driver")
# What must be installed before the DXE dispatcher may start the driver: TRUE, since its
# start-up needs only the DXE core's boot services and waits for the registry and variable
# writes by notification (README, "Shipping the driver"). The syntax is mkffs's (TRUE, FALSE,
# GUIDs or known protocol names, NOT, AND, OR, parentheses).
set(PLATFORM_HOOK_DEPEX "TRUE" CACHE STRING "The driver's DXE dependency expression")
set(PLATFORM_HOOK_VERSION "1.0" CACHE STRING "Version string of the driver's version section")
set(PLATFORM_HOOK_BUILD_NUMBER "1" CACHE STRING "Build number of the driver's version section")
check_guid_setting(PLATFORM_HOOK_FILE_GUID)
check_guid_setting(PLATFORM_HOOK_FV_NAME_GUID)

# mkffs for the image build, unoptimised: it packs one small file, and builds in half the time.
set(HOST_TOOLS_DIR ${CMAKE_BINARY_DIR}/host-tools)
set(MKFFS ${HOST_TOOLS_DIR}/mkffs)
ExternalProject_Add(host_tools
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${HOST_TOOLS_DIR}
  CMAKE_ARGS -DIMAGE_HOST_TOOLS_ONLY=ON -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=None
  BUILD_COMMAND ${CMAKE_COMMAND} --build ${HOST_TOOLS_DIR} --target mkffs
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${MKFFS})

# NAME.ffs and NAME.fv from the image IMAGE.efi of add_efi_image, printing their sizes.
function(add_driver_volume name image)
  cmake_parse_arguments(ARG "" "FILE_GUID;VOLUME_GUID;DEPEX;UI_NAME;VERSION;BUILD_NUMBER" "" ${ARGN})
  set(efi ${CMAKE_BINARY_DIR}/${image}.efi)
  set(ffs ${CMAKE_BINARY_DIR}/${name}.ffs)
  set(fv ${CMAKE_BINARY_DIR}/${name}.fv)
  add_custom_command(
    OUTPUT ${ffs} ${fv}
    COMMAND ${MKFFS} package --quiet --image ${efi} --guid ${ARG_FILE_GUID} --fv-name ${ARG_VOLUME_GUID}
            --depex ${ARG_DEPEX} --name ${ARG_UI_NAME} --version ${ARG_VERSION} --build-number ${ARG_BUILD_NUMBER}
            --ffs ${ffs} --fv ${fv}
    COMMAND sh -c "echo \"${name}.ffs: $(stat -c %s ${ffs}) bytes\"; echo \"${name}.fv: $(stat -c %s ${fv}) bytes\""
    DEPENDS ${efi} ${image}_image host_tools ${MKFFS}
    VERBATIM)
  add_custom_target(${name}_volume ALL DEPENDS ${ffs} ${fv})
endfunction()

add_driver_volume(PlatformHookDxe PlatformHookDxe FILE_GUID ${PLATFORM_HOOK_FILE_GUID}
                  VOLUME_GUID ${PLATFORM_HOOK_FV_NAME_GUID} DEPEX ${PLATFORM_HOOK_DEPEX} UI_NAME PlatformHookDxe
                  VERSION ${PLATFORM_HOOK_VERSION} BUILD_NUMBER ${PLATFORM_HOOK_BUILD_NUMBER})
