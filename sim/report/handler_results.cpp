// What a hook handler returned. The dispatcher ignores handler results, so nothing the driver
// does shows them; the host build links the handlers listed in cmake/host.cmake through the
// linker's --wrap, and these wrappers record the status before passing it on unchanged. A
// driver image's handlers are watched where they return (sim/emulation/call_driver.h).
#include "sim/emulation/call_driver.h"
#include "sim/firmware/platform.h"
#include "thunderbolt/tbt_sync.h"

namespace {
void RecordHandlerResult(const char *Name, EFI_STATUS Status) {
  sim::Platform::Current().Record("handler", std::string(Name) + " returned " + sim::StatusName(Status),
                                  {{"op", "returned"}, {"handler", Name}, {"status", Status}});
}
}  // namespace

// The wrapped symbols are the handlers' mangled names.
#define SIM_RECORD_HANDLER_RESULT(Mangled, Name)                                                                     \
  extern "C" EFI_STATUS EFIAPI __real_##Mangled(UINT32 HookId, UINT32 Phase, VOID *Context, UINT32 Extra);          \
  extern "C" EFI_STATUS EFIAPI __wrap_##Mangled(UINT32 HookId, UINT32 Phase, VOID *Context, UINT32 Extra) {         \
    const EFI_STATUS Status = __real_##Mangled(HookId, Phase, Context, Extra);                                      \
    RecordHandlerResult(Name, Status);                                                                               \
    return Status;                                                                                                   \
  }                                                                                                                  \
  [[maybe_unused]] const bool kWatch##Mangled =                                                                      \
      (sim::WatchImageFunctionReturns(Name, [](uint64_t Rax) { RecordHandlerResult(Name, Rax); }), true);

SIM_RECORD_HANDLER_RESULT(_Z20TbtSyncSecurityLeveljjPvj, "TbtSyncSecurityLevel")
