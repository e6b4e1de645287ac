// The DXE services table of the simulated platform: Dispatch and ProcessFirmwareVolume, over
// its DXE dispatcher.
#include "sim/firmware/platform.h"
#include "sim/firmware/service_tables.h"

namespace sim {
namespace {
// Entries of the services table are plain function pointers with no context argument, so each
// thunk finds its platform through Platform::Current().
struct DxeThunks {
  static EFI_STATUS EFIAPI Dispatch() {
    Platform &P = Platform::Current();
    if (auto F = P.ServiceFault("Dispatch", EFI_NOT_FOUND)) return *F;
    bool Ran = P.Dispatcher().Dispatch();
    // PendingDispatches lets a call succeed although the dispatcher started nothing, one unit per
    // call: set to 2, two such calls return EFI_SUCCESS and the third EFI_NOT_FOUND.
    if (!Ran && P.PendingDispatches > 0) {
      --P.PendingDispatches;
      Ran = true;
    }
    const EFI_STATUS Status = Ran ? EFI_SUCCESS : EFI_NOT_FOUND;
    if (P.Tracing()) P.Record("dxe", "Dispatch() = " + StatusName(Status), {{"op", "dispatch"}, {"status", Status}});
    return Status;
  }
  static EFI_STATUS EFIAPI ProcessFirmwareVolume(const VOID *Header, UINTN Size, EFI_HANDLE *Handle) {
    return Platform::Current().Dispatcher().ProcessFirmwareVolume(Header, Size, Handle);
  }
};
}  // namespace

void FillDxeServices(DXE_SERVICES &Table) {
  Table.Hdr.Signature = 0x565245535f455844ULL;  // "DXE_SERV"
  Table.Dispatch = DxeThunks::Dispatch;
  Table.ProcessFirmwareVolume = DxeThunks::ProcessFirmwareVolume;
}

}  // namespace sim
