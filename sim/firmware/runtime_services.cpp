// The runtime services table of the simulated platform: the variable services over the
// platform's variable store, with every call recorded and each write decoded for a person, and
// ResetSystem, which ends the boot.
#include "sim/firmware/platform.h"
#include "sim/firmware/service_tables.h"
#include "sim/trace/guid_names.h"
#include "sim/trace/variable_describe.h"

namespace sim {

// The functions behind the table's pointers. They are static because a UEFI table entry carries no
// object, so each reaches the platform through Platform::Current(). The variable services ask for
// an injected fault first, then call the store, then record the call if tracing is on.
struct RuntimeServiceThunks {
  static Platform &P() { return Platform::Current(); }

  static std::string Describe(const CHAR16 *Name, const EFI_GUID *Guid) {
    return "\"" + Utf16ToString(Name) + "\" " + (Guid ? GuidName(*Guid) : "(null)");
  }

  static EFI_STATUS EFIAPI GetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize,
                                       VOID *Data) {
    // An injected fault returns before the store is touched, and the read observers are not told.
    if (auto F = P().ServiceFault("GetVariable", EFI_DEVICE_ERROR)) return *F;
    // Get reports the variable's size through the same DataSize, so the caller's buffer size is
    // saved first for the trace.
    const UINTN Offered = DataSize ? *DataSize : 0;
    const EFI_STATUS Status = P().Variables_.Get(Name, Guid, Attributes, DataSize, Data);
    if (P().Tracing()) RecordGet(Name, Guid, Offered, Status, DataSize, Data);
    // Observers run whether or not tracing is on, and for failed reads too; they are given a size
    // of 0 unless the read succeeded.
    for (const auto &Observe : P().VariableReadObservers) {
      Observe(Name, Guid, Status, Data, Status == EFI_SUCCESS && DataSize ? *DataSize : 0);
    }
    return Status;
  }
  static void RecordGet(const CHAR16 *Name, const EFI_GUID *Guid, UINTN Offered, EFI_STATUS Status, const UINTN *DataSize,
                        const VOID *Data) {
    nlohmann::json J = {{"op", "get"}, {"name", Utf16ToString(Name)}, {"guid", Guid ? GuidName(*Guid) : ""},
                        {"offered", Offered}, {"status", Status}};
    std::string Text = "GetVariable(" + Describe(Name, Guid) + ", " + std::to_string(Offered) + " bytes) = " + StatusName(Status);
    // With these two statuses DataSize holds the variable's real size: a caller offering 4 bytes
    // for a 10-byte variable is traced with "offered" 4 and "size" 10. The data itself is copied
    // only after a success, when the buffer has been filled.
    if (Status == EFI_BUFFER_TOO_SMALL || Status == EFI_SUCCESS) {
      J["size"] = *DataSize;
      Text += ", size " + std::to_string(*DataSize);
    }
    if (Status == EFI_SUCCESS && Data != nullptr) {
      const auto *B = static_cast<const uint8_t *>(Data);
      J["data"] = std::vector<uint8_t>(B, B + *DataSize);
    }
    P().Record("variable", Text, J);
  }
  static EFI_STATUS EFIAPI GetNextVariableName(UINTN *NameSize, CHAR16 *Name, EFI_GUID *Guid) {
    if (auto F = P().ServiceFault("GetNextVariableName", EFI_DEVICE_ERROR)) return *F;
    const EFI_STATUS Status = P().Variables_.GetNextName(NameSize, Name, Guid);
    if (!P().Tracing()) return Status;
    // Name is an input as well as an output, so it is printed only when the call succeeded and it
    // holds the next name.
    P().Record("variable", "GetNextVariableName = " + StatusName(Status) + (Status == EFI_SUCCESS ? " \"" + Utf16ToString(Name) + "\"" : ""),
               {{"op", "get_next"}, {"status", Status}});
    return Status;
  }
  static EFI_STATUS EFIAPI SetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN DataSize,
                                       const VOID *Data) {
    // Write observers are told before the fault check, so they also hear of a write that is then
    // made to fail.
    for (const auto &Observe : P().VariableWriteObservers) Observe(Name, Guid);
    if (auto F = P().ServiceFault("SetVariable", EFI_DEVICE_ERROR)) {
      // What the variable held and what the call would have made of it, for the sweep's check
      // that a failed write leaves no variable half-written.
      TraceEvent &Fault = P().Log().EventAt(P().Log().Events().size() - 1);
      const Variable *Before = Name && Guid ? P().Variables_.Find(Name, *Guid) : nullptr;
      Fault.Data["variable"] = Name ? Utf16ToString(Name) : "";
      Fault.Data["variable_guid"] = Guid ? GuidToString(*Guid) : "";
      // A JSON null means the variable was not stored, which differs from an empty list of bytes.
      Fault.Data["before"] = Before ? nlohmann::json(Before->Data) : nlohmann::json();
      // A write without boot-service or runtime access is a deletion even when it carries data:
      // attributes of 1, non-volatile alone, leave nothing after the mask.
      const bool Deletes = DataSize == 0 || (Attributes & (EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)) == 0;
      const auto *Bytes = static_cast<const uint8_t *>(Data);
      Fault.Data["intended"] = Deletes || Bytes == nullptr ? nlohmann::json() : nlohmann::json(std::vector<uint8_t>(Bytes, Bytes + DataSize));
      return *F;
    }
    // Must be asked before Set, which may create or remove the variable.
    const bool Existed = Name && Guid && P().Variables_.Find(Name, *Guid) != nullptr;
    // Set has no other way here to tell whether it reached flash, so its counters are compared
    // before and after. If NonVolatileWrites goes from 7 to 8, this call is flash write 8; if it
    // stays the same, the trace shows 0.
    const uint64_t FlashWritesBefore = P().Variables_.NonVolatileWrites;
    const uint64_t IdenticalBefore = P().Variables_.IdenticalNonVolatileWrites;
    // One PowerMoment is told twice, right before and right after Set. The power-cut run takes a
    // snapshot of the store at each, so no other change to the variables may come between them.
    PowerMoment Moment;
    Moment.Name = Name;
    Moment.Guid = Guid;
    Moment.Attributes = Attributes;
    Moment.DataSize = DataSize;
    // The power-cut observer leaves out writes marked this way when it lists the driver's own.
    Moment.ByImage = P().Images().WritingVariable();
    P().TellPowerMoment(Moment);
    const EFI_STATUS Status = P().Variables_.Set(Name, Guid, Attributes, DataSize, Data);
    Moment.What = PowerMoment::Kind::AfterWrite;
    Moment.Status = Status;
    P().TellPowerMoment(Moment);
    // Tracing is checked this late because the power moments must be told even when nothing is
    // recorded.
    if (!P().Tracing()) return Status;
    const bool Delete = DataSize == 0;
    // Each write or erase of a non-volatile variable is numbered: flash wear, and milliseconds.
    const uint64_t FlashWrite = P().Variables_.NonVolatileWrites != FlashWritesBefore ? P().Variables_.NonVolatileWrites : 0;
    nlohmann::json J = {{"op", Delete ? "delete" : "set"}, {"name", Utf16ToString(Name)},
                        {"guid", Guid ? GuidName(*Guid) : ""}, {"attributes", Attributes}, {"size", DataSize},
                        {"status", Status}, {"existed", Existed}, {"flash_write", FlashWrite}};
    const bool Identical = P().Variables_.IdenticalNonVolatileWrites != IdenticalBefore;
    if (Identical) J["identical"] = true;
    std::string Text = std::string(Delete ? "DeleteVariable(" : "SetVariable(") + Describe(Name, Guid) +
                       ", attributes " + std::to_string(Attributes);
    std::string Table;  // a decoding of several lines goes below the call
    if (!Delete && Data != nullptr) {
      const auto *B = static_cast<const uint8_t *>(Data);
      const std::vector<uint8_t> Bytes(B, B + DataSize);
      J["data"] = Bytes;
      const std::string Decoded = DescribeVariableData(Name, *Guid, Bytes);
      // A decoding of one line fits inside the call's parentheses. A longer one is kept in Table
      // and appended after the status, so that the first line still reads as a complete call with
      // its result.
      if (Decoded.find('\n') == std::string::npos) {
        Text += ", " + std::to_string(DataSize) + " bytes: " + Decoded;
      } else {
        Text += ", " + std::to_string(DataSize) + " bytes";
        Table = ": " + Decoded;
      }
    }
    Text += ") = " + StatusName(Status);
    if (FlashWrite != 0) Text += ", flash write " + std::to_string(FlashWrite);
    if (Identical) Text += " storing what was stored";
    P().Record("variable", Text + Table, J);
    return Status;
  }
  static VOID EFIAPI ResetSystem(EFI_RESET_TYPE Type, EFI_STATUS Status, UINTN, const VOID *) {
    static const char *const kNames[] = {"EfiResetCold", "EfiResetWarm", "EfiResetShutdown", "EfiResetPlatformSpecific"};
    // Type indexes kNames only up to 3, the last of the four names; a larger value is printed as
    // "?".
    P().Record("reset", std::string("ResetSystem(") + (Type <= 3 ? kNames[Type] : "?") + ", " + StatusName(Status) + ")",
               {{"op", "reset"}, {"type", Type}, {"status", Status}});
    PowerMoment Moment;
    Moment.What = PowerMoment::Kind::Reset;
    Moment.ResetType = Type;
    // Has to come before the throw, as nothing after it runs. The power-cut observer takes the
    // store at this point as both before and after, since a reset writes no variable.
    P().TellPowerMoment(Moment);
    // ResetSystem does not return to its caller in UEFI; the exception keeps that rule by leaving
    // through the driver's frames, carrying the reset type and status.
    throw BootEnded{Type, Status};
  }
};

void FillRuntimeServices(EFI_RUNTIME_SERVICES &Table) {
  // The value is stored little-endian, so its lowest byte 0x52, "R", comes first in memory, then
  // 0x55, "U", and so on up to 0x56, "V".
  Table.Hdr.Signature = 0x56524553544e5552ULL;  // "RUNTSERV"
  Table.Hdr.HeaderSize = sizeof(EFI_RUNTIME_SERVICES);
  // Each pointer must match the UEFI prototype and calling convention, hence EFIAPI on the
  // functions above.
  Table.GetVariable = RuntimeServiceThunks::GetVariable;
  Table.GetNextVariableName = RuntimeServiceThunks::GetNextVariableName;
  Table.SetVariable = RuntimeServiceThunks::SetVariable;
  Table.ResetSystem = RuntimeServiceThunks::ResetSystem;
}

}  // namespace sim
