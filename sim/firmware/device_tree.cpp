#include "sim/firmware/device_tree.h"

#include <cstring>
#include <stdexcept>

#include "platform_guids.h"
#include "sim/trace/device_path_printer.h"
#include "sim/firmware/device_path_text_host.h"
#include "sim/firmware/platform.h"
#include "uefi/system_table.h"

namespace sim {
namespace {

// Offset of the last node before the end node of a well-formed Path (0 when the path is the
// end node alone).
size_t LastNodeOffset(const std::vector<uint8_t> &Path) {
  size_t At = 0, Last = 0;
  while (At + 4 <= Path.size() && Path[At] != END_DEVICE_PATH_TYPE) {
    Last = At;
    At += Path[At + 2] | (Path[At + 3] << 8);
  }
  return Last;
}

}  // namespace

DeviceTree::Device &DeviceTree::Declare(const std::string &Text, bool Present, bool Driver) {
  auto Path = DevicePathFromText(Text);
  if (!Path || Path->size() <= END_DEVICE_PATH_LENGTH) throw std::invalid_argument("not a device path: \"" + Text + "\"");
  return DeclareBytes(std::move(*Path), Present, Driver);
}

DeviceTree::Device &DeviceTree::DeclareBytes(std::vector<uint8_t> Path, bool Present, bool Driver) {
  for (const auto &D : Devices_) {
    if (D->Path == Path) {
      D->Driver = Driver;
      if (Present && D->Handle == nullptr) Create(*D);
      return *D;
    }
  }
  Device *Parent = nullptr;
  const size_t Last = LastNodeOffset(Path);
  if (Last != 0) {
    std::vector<uint8_t> ParentPath(Path.begin(), Path.begin() + static_cast<long>(Last));
    ParentPath.insert(ParentPath.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
    Device *Existing = nullptr;
    for (const auto &D : Devices_) {
      if (D->Path == ParentPath) Existing = D.get();
    }
    Parent = Existing != nullptr ? Existing : &DeclareBytes(std::move(ParentPath), true, true);
  }
  auto D = std::make_unique<Device>();
  D->Path = std::move(Path);
  D->Text = DevicePathToText(D->Path);
  D->Driver = Driver;
  D->Parent = Parent;
  Devices_.push_back(std::move(D));
  Device &Added = *Devices_.back();
  if (Present) Create(Added);
  return Added;
}

void DeviceTree::Create(Device &D) {
  D.Handle = P_.Handles().NewHandle(D.Text);
  P_.Handles().Install(&D.Handle, gEfiDevicePathProtocolGuid, D.Path.data());
}

const DeviceTree::Device *DeviceTree::Find(const std::string &Text) const {
  const auto Path = DevicePathFromText(Text);
  if (!Path) return nullptr;
  for (const auto &D : Devices_) {
    if (D->Path == *Path) return D.get();
  }
  return nullptr;
}

const DeviceTree::Device *DeviceTree::FindByHandle(EFI_HANDLE Handle) const {
  for (const auto &D : Devices_) {
    if (Handle != nullptr && D->Handle == Handle) return D.get();
  }
  return nullptr;
}

bool DeviceTree::Exists(const std::string &Text) const {
  const Device *D = Find(Text);
  return D != nullptr && D->Handle != nullptr;
}

std::vector<DeviceTree::Device *> DeviceTree::ChildrenOf(const Device &D) const {
  std::vector<Device *> Out;
  for (const auto &C : Devices_) {
    if (C->Parent == &D) Out.push_back(C.get());
  }
  return Out;
}

EFI_STATUS DeviceTree::Connect(EFI_HANDLE Handle, const EFI_DEVICE_PATH_PROTOCOL *Remaining, bool Recursive,
                               std::vector<std::string> &Notes) {
  const Device *Found = FindByHandle(Handle);
  if (Found == nullptr || !Found->Driver) return EFI_NOT_FOUND;
  Device &D = *const_cast<Device *>(Found);
  if (!Bind(D)) return EFI_NOT_FOUND;
  const bool NamesAChild = Remaining != nullptr && !IsDevicePathEndEntire(Remaining);
  const size_t NodeLength = NamesAChild ? DevicePathNodeLength(Remaining) : 0;
  for (Device *Child : ChildrenOf(D)) {
    if (Child->Handle != nullptr) continue;
    const size_t Last = LastNodeOffset(Child->Path);
    const size_t ChildNodeLength = Child->Path.size() - END_DEVICE_PATH_LENGTH - Last;
    // Without a remaining path the bus driver creates all its children; with one, only the
    // child its first node names; with the end node alone, none.
    const bool Wanted = Remaining == nullptr ||
                        (NamesAChild && NodeLength == ChildNodeLength &&
                         std::memcmp(Remaining, Child->Path.data() + Last, NodeLength) == 0);
    if (!Wanted) continue;
    Create(*Child);
    Child->Created = true;
    VOID *Interface = nullptr;
    P_.Handles().Open(D.Handle, gEfiDevicePathProtocolGuid, &Interface, D.Agent, Child->Handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    Notes.push_back("the driver of " + D.Text + " creates " + Child->Text);
  }
  if (Recursive) {
    for (Device *Child : ChildrenOf(D)) {
      if (Child->Handle == nullptr) continue;
      Notes.push_back("connects " + Child->Text + " recursively");
      Connect(Child->Handle, nullptr, true, Notes);
    }
  }
  return EFI_SUCCESS;
}

// The driver starts on D unless it manages D already: it opens D's device path BY_DRIVER.
bool DeviceTree::Bind(Device &D) {
  if (D.Bound) return true;
  if (D.Agent == nullptr) D.Agent = P_.Handles().NewHandle("the driver of " + D.Text);
  VOID *Interface = nullptr;
  const EFI_STATUS Status =
      P_.Handles().Open(D.Handle, gEfiDevicePathProtocolGuid, &Interface, D.Agent, D.Handle, EFI_OPEN_PROTOCOL_BY_DRIVER);
  D.Bound = Status == EFI_SUCCESS || Status == EFI_ALREADY_STARTED;
  return D.Bound;
}

DeviceTree::Device *DeviceTree::ManagedBy(EFI_HANDLE Controller, EFI_HANDLE Agent) {
  for (const auto &D : Devices_) {
    if (D->Handle != nullptr && D->Handle == Controller && D->Bound && D->Agent == Agent) return D.get();
  }
  return nullptr;
}

void DeviceTree::Destroy(Device &Parent, Device &Child, std::vector<std::string> &Notes) {
  Disconnect(Child.Handle, nullptr, nullptr, Notes);
  P_.Handles().Close(Parent.Handle, gEfiDevicePathProtocolGuid, Parent.Agent, Child.Handle);
  P_.Handles().Uninstall(Child.Handle, gEfiDevicePathProtocolGuid, Child.Path.data());
  Child.Handle = nullptr;
  Child.Created = false;
  Notes.push_back("the driver of " + Parent.Text + " destroys " + Child.Text);
}

EFI_STATUS DeviceTree::Disconnect(EFI_HANDLE Handle, EFI_HANDLE Driver, EFI_HANDLE Child, std::vector<std::string> &Notes) {
  Device *D = const_cast<Device *>(FindByHandle(Handle));
  if (D == nullptr || !D->Bound) return EFI_SUCCESS;      // no driver manages it
  if (Driver != nullptr && Driver != D->Agent) return EFI_SUCCESS;
  for (Device *C : ChildrenOf(*D)) {
    if (C->Handle == nullptr || !C->Created) continue;
    if (Child != nullptr && C->Handle != Child) continue;
    Destroy(*D, *C, Notes);
  }
  if (Child != nullptr) return EFI_SUCCESS;  // only that child goes; the driver stays
  P_.Handles().Close(D->Handle, gEfiDevicePathProtocolGuid, D->Agent, D->Handle);
  D->Bound = false;
  Notes.push_back("the driver of " + D->Text + " stops");
  return EFI_SUCCESS;
}

}  // namespace sim
