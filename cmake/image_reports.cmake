# Reports on the image, run on demand: `make size` (where its bytes go, from the link map) and
# `make stack` (its largest frames and deepest call chains).
set(IMAGE ${CMAKE_BINARY_DIR}/PlatformHookDxe.efi)
if(NOT LLVM_NM OR NOT LLVM_DIS OR NOT PYTHON3)
  set(missing_tools COMMAND ${CMAKE_COMMAND} -E echo "the image reports need llvm-nm, llvm-dis and python3 (scripts/bootstrap installs them)"
                    COMMAND ${CMAKE_COMMAND} -E false)
  add_custom_target(size ${missing_tools})
  add_custom_target(stack ${missing_tools})
  return()
endif()

add_custom_target(size
  COMMAND ${PYTHON3} ${CMAKE_SOURCE_DIR}/scripts/size-report --nm ${LLVM_NM} ${IMAGE} ${CMAKE_BINARY_DIR}/PlatformHookDxe.map
          $<TARGET_OBJECTS:driver_objects>
  DEPENDS PlatformHookDxe_image
  COMMENT "Where the bytes of PlatformHookDxe.efi go"
  COMMAND_EXPAND_LISTS
  VERBATIM
  USES_TERMINAL)

# The frames are those of the shipped code: the image is linked again with the linker's
# intermediate files kept (/lldsavetemps), and the code that link-time optimisation handed to
# code generation is compiled once more, without optimising it again, with -fstack-usage. The
# report checks that the link gave the same image and fails when a call into the driver needs
# more than 2 KiB of stack or a frame exceeds 512 bytes.
set(STACK_DIR ${CMAKE_BINARY_DIR}/stack)
set(STACK_BITCODE ${STACK_DIR}/PlatformHookDxe.efi.0.5.precodegen.bc)
add_custom_command(
  OUTPUT ${STACK_DIR}/code.ll ${STACK_DIR}/code.su
  COMMAND ${CMAKE_COMMAND} -E make_directory ${STACK_DIR}
  COMMAND ${LLD_LINK} ${EFI_LINK_OPTIONS} /subsystem:efi_boot_service_driver /lldsavetemps
          /out:${STACK_DIR}/PlatformHookDxe.efi $<TARGET_OBJECTS:driver_objects>
  COMMAND ${CMAKE_CXX_COMPILER} --target=x86_64-unknown-windows -Oz -Xclang -disable-llvm-passes -fstack-usage
          -c ${STACK_BITCODE} -o ${STACK_DIR}/code.obj
  COMMAND ${LLVM_DIS} ${STACK_BITCODE} -o ${STACK_DIR}/code.ll
  DEPENDS driver_objects $<TARGET_OBJECTS:driver_objects>
  COMMENT "Linking PlatformHookDxe.efi again with its bitcode kept, for the stack report"
  COMMAND_EXPAND_LISTS
  VERBATIM)
add_custom_target(stack
  COMMAND ${PYTHON3} ${CMAKE_SOURCE_DIR}/scripts/stack-report --image ${IMAGE} --relinked ${STACK_DIR}/PlatformHookDxe.efi
          --max-frame 512 --max-depth 2048 ${STACK_DIR}/code.ll ${STACK_DIR}/code.su
  DEPENDS PlatformHookDxe_image ${STACK_DIR}/code.ll ${STACK_DIR}/code.su
  COMMENT "The stack PlatformHookDxe.efi needs"
  VERBATIM
  USES_TERMINAL)
