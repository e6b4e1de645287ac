# The firmware image build/efi/PlatformHookDxe.efi, its FFS file and firmware volume, and the QEMU
# test harness application.
find_program(LLD_LINK NAMES lld-link lld-link-14 REQUIRED)

# Flash is what the image costs: -Oz and whole-program optimisation at link time (-flto, which
# drops and inlines across files what a per-file build must keep) make the smallest code.
set(FIRMWARE_FLAGS --target=x86_64-unknown-windows -Oz -flto -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics -mno-red-zone
    -fno-stack-protector -fno-asynchronous-unwind-tables -fno-unwind-tables -ffunction-sections
    -fdata-sections ${FIRMWARE_WARNINGS})

file(GLOB ARCH_SOURCES CONFIGURE_DEPENDS ${DRIVER_ROOT}/arch/x64/*.cpp)

find_program(LLVM_NM NAMES llvm-nm llvm-nm-14 PATHS /usr/lib/llvm-14/bin)
find_program(LLVM_DIS NAMES llvm-dis llvm-dis-14 PATHS /usr/lib/llvm-14/bin)
find_program(PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)

# Sections are stored on 32-byte boundaries in the file (they are still loaded at page
# boundaries): the default of 512 bytes only pads the file. Warnings of the linker are errors
# (/WX): with link-time optimisation it is the linker that reports a frame larger than the
# driver is compiled to allow.
set(EFI_LINK_OPTIONS /nologo /entry:_ModuleEntryPoint /nodefaultlib /dll /opt:ref /opt:icf /filealign:32 /WX)

# Links an object library into a relocatable PE32+ image with no imports, and writes the link
# map beside it (NAME.map: every symbol's address; `make size` reads it, and so does the
# simulator that runs the image; the map changes nothing in the image).
function(add_efi_image name subsystem objects)
  set(out ${CMAKE_BINARY_DIR}/${name}.efi)
  set(map ${CMAKE_BINARY_DIR}/${name}.map)
  add_custom_command(
    OUTPUT ${out}
    BYPRODUCTS ${map}
    COMMAND ${LLD_LINK} ${EFI_LINK_OPTIONS} /subsystem:${subsystem} /map:${map} /out:${out} $<TARGET_OBJECTS:${objects}>
    COMMAND sh -c "echo \"${name}.efi: $(stat -c %s ${out}) bytes\""
    DEPENDS ${objects} $<TARGET_OBJECTS:${objects}>
    COMMAND_EXPAND_LISTS
    VERBATIM)
  add_custom_target(${name}_image ALL DEPENDS ${out})
endfunction()

# The image converts one text, which names no node: by default it carries the node names
# without their builders.
set(DEVICE_PATH_TEXT_NODES "names" CACHE STRING "Node builders of the image's device-path text converter: names or full")
set_property(CACHE DEVICE_PATH_TEXT_NODES PROPERTY STRINGS names full)
if(DEVICE_PATH_TEXT_NODES STREQUAL "names")
  set(DEVICE_PATH_NODES_SOURCES ${DEVICE_PATH_NODES_NAMES_SOURCES})
elseif(DEVICE_PATH_TEXT_NODES STREQUAL "full")
  set(DEVICE_PATH_NODES_SOURCES ${DEVICE_PATH_NODES_FULL_SOURCES})
else()
  message(FATAL_ERROR "DEVICE_PATH_TEXT_NODES must be names or full, got \"${DEVICE_PATH_TEXT_NODES}\"")
endif()

add_library(driver_objects OBJECT ${DRIVER_SOURCES} ${DEVICE_PATH_NODES_SOURCES} ${ARCH_SOURCES})
target_include_directories(driver_objects PRIVATE ${FIRMWARE_INCLUDES})
# A boot-service driver runs on the stack of whoever calls it: no frame over 512 bytes (large
# buffers go to pool). With link-time optimisation the linker reports a larger frame, and /WX
# makes that an error.
target_compile_options(driver_objects PRIVATE ${FIRMWARE_FLAGS} -Wframe-larger-than=512)
target_compile_definitions(driver_objects PRIVATE ${FIRMWARE_DEFINITIONS})
add_efi_image(PlatformHookDxe efi_boot_service_driver driver_objects)
include(cmake/driver_volume.cmake)
include(cmake/image_reports.cmake)

if(EXISTS ${CMAKE_SOURCE_DIR}/tests/qemu/harness/CMakeLists.txt)
  add_subdirectory(tests/qemu/harness)
  add_subdirectory(tests/qemu/flash_probe)
endif()
