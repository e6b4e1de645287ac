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
  // For PciRoot(0)/Pci(0x14,3) the nodes take 12 and 6 bytes: the walk visits 0 and 12, meets the
  // end node at 18 and returns 12. A path of one node also gives 0, which DeclareBytes takes to
  // mean that there is no parent.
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
  // An end node alone converts but names no device, so it is refused as well.
  if (!Path || Path->size() <= END_DEVICE_PATH_LENGTH) throw std::invalid_argument("not a device path: \"" + Text + "\"");
  return DeclareBytes(std::move(*Path), Present, Driver);
}

DeviceTree::Device &DeviceTree::DeclareBytes(std::vector<uint8_t> Path, bool Present, bool Driver) {
  if (Device *Known = FindPath(Path)) {
    Known->Driver = Driver;
    if (Present && Known->Handle == nullptr) Create(*Known);
    return *Known;
  }
  // The ancestors not declared yet, nearest first: the path cut before its last node, again
  // and again, until a declared one or the root's single node is reached. A loop, not a call
  // per ancestor: a path of thousands of nodes must not exhaust the stack.
  std::vector<std::vector<uint8_t>> Missing;
  Device *Parent = nullptr;
  for (std::vector<uint8_t> Cut = Path;;) {
    const size_t Last = LastNodeOffset(Cut);
    if (Last == 0) break;
    Cut.resize(Last);
    Cut.insert(Cut.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
    if ((Parent = FindPath(Cut)) != nullptr) break;
    Missing.push_back(Cut);
  }
  // Declared from the top down, present with a driver, as the root and bridges of a platform are.
  for (auto It = Missing.rbegin(); It != Missing.rend(); ++It) Parent = &Add(std::move(*It), Parent, true, true);
  return Add(std::move(Path), Parent, Present, Driver);
}

DeviceTree::Device &DeviceTree::Add(std::vector<uint8_t> Path, Device *Parent, bool Present, bool Driver) {
  auto D = std::make_unique<Device>();
  D->Path = std::move(Path);
  D->Text = DevicePathToText(D->Path);
  D->Driver = Driver;
  D->Parent = Parent;
  Device &Added = *D;
  ByPath_.emplace(Added.Path, &Added);
  if (Parent != nullptr) Parent->Children.push_back(&Added);
  Devices_.push_back(std::move(D));
  if (Present) Create(Added);
  return Added;
}

DeviceTree::Device *DeviceTree::FindPath(const std::vector<uint8_t> &Path) const {
  const auto It = ByPath_.find(Path);
  return It == ByPath_.end() ? nullptr : It->second;
}

void DeviceTree::Create(Device &D) {
  D.Handle = P_.Handles().NewHandle(D.Text);
  ByHandle_[D.Handle] = &D;
  P_.Handles().Install(&D.Handle, gEfiDevicePathProtocolGuid, D.Path.data());
}

const DeviceTree::Device *DeviceTree::Find(const std::string &Text) const {
  const auto Path = DevicePathFromText(Text);
  return Path ? FindPath(*Path) : nullptr;
}

const DeviceTree::Device *DeviceTree::FindByHandle(EFI_HANDLE Handle) const {
  const auto It = ByHandle_.find(Handle);
  return Handle == nullptr || It == ByHandle_.end() ? nullptr : It->second;
}

bool DeviceTree::Exists(const std::string &Text) const {
  const Device *D = Find(Text);
  return D != nullptr && D->Handle != nullptr;
}

std::vector<DeviceTree::Device *> DeviceTree::ChildrenOf(const Device &D) const { return D.Children; }

EFI_STATUS DeviceTree::Connect(EFI_HANDLE Handle, const EFI_DEVICE_PATH_PROTOCOL *Remaining, bool Recursive,
                               std::vector<std::string> &Notes) {
  const Device *Found = FindByHandle(Handle);
  if (Found == nullptr || !Found->Driver) return EFI_NOT_FOUND;
  Device &D = *const_cast<Device *>(Found);
  if (!Bind(D)) return EFI_NOT_FOUND;
  const bool NamesAChild = Remaining != nullptr && !IsDevicePathEndEntire(Remaining);
  // Stays 0 when the remaining path names no child.
  const size_t NodeLength = NamesAChild ? DevicePathNodeLength(Remaining) : 0;
  for (Device *Child : ChildrenOf(D)) {
    // Children that already have a handle are passed over, so connecting twice creates nothing
    // twice.
    if (Child->Handle != nullptr) continue;
    const size_t Last = LastNodeOffset(Child->Path);
    // What is left between the last node's offset and the end node: 22 - 4 - 12 = 6 bytes for a
    // PCI node.
    const size_t ChildNodeLength = Child->Path.size() - END_DEVICE_PATH_LENGTH - Last;
    // Without a remaining path the bus driver creates all its children; with one, only the
    // child its first node names; with the end node alone, none.
    const bool Wanted = Remaining == nullptr ||
                        (NamesAChild && NodeLength == ChildNodeLength &&
                         std::memcmp(Remaining, Child->Path.data() + Last, NodeLength) == 0);
    if (!Wanted) continue;
    Create(*Child);
    // Marks the child as made by the driver. Disconnect destroys only such children; those
    // declared present stay.
    Child->Created = true;
    VOID *Interface = nullptr;
    // Records in the handle database that the parent's driver uses the parent for this child;
    // Destroy closes it with the same agent and child.
    P_.Handles().Open(D.Handle, gEfiDevicePathProtocolGuid, &Interface, D.Agent, Child->Handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    Notes.push_back("the driver of " + D.Text + " creates " + Child->Text);
  }
  if (Recursive) {
    // The list is taken anew and includes children that were present before. Each is connected
    // without a remaining path, so everything below it is created. The status is dropped: a child
    // without a driver does not make its parent's connect fail.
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
  // The agent handle is made once and kept when the driver stops, so a later start uses the same
  // agent.
  if (D.Agent == nullptr) D.Agent = P_.Handles().NewHandle("the driver of " + D.Text);
  VOID *Interface = nullptr;
  const EFI_STATUS Status =
      P_.Handles().Open(D.Handle, gEfiDevicePathProtocolGuid, &Interface, D.Agent, D.Handle, EFI_OPEN_PROTOCOL_BY_DRIVER);
  // Any other status leaves the device unbound, and Connect then reports EFI_NOT_FOUND without
  // creating children.
  D.Bound = Status == EFI_SUCCESS || Status == EFI_ALREADY_STARTED;
  return D.Bound;
}

DeviceTree::Device *DeviceTree::ManagedBy(EFI_HANDLE Controller, EFI_HANDLE Agent) {
  Device *D = const_cast<Device *>(FindByHandle(Controller));
  return D != nullptr && D->Bound && D->Agent == Agent ? D : nullptr;
}

void DeviceTree::Destroy(Device &Parent, Device &Child, std::vector<std::string> &Notes) {
  Disconnect(Child.Handle, nullptr, nullptr, Notes);
  P_.Handles().Close(Parent.Handle, gEfiDevicePathProtocolGuid, Parent.Agent, Child.Handle);
  P_.Handles().Uninstall(Child.Handle, gEfiDevicePathProtocolGuid, Child.Path.data());
  ByHandle_.erase(Child.Handle);
  Child.Handle = nullptr;
  Child.Created = false;
  Notes.push_back("the driver of " + Parent.Text + " destroys " + Child.Text);
}

EFI_STATUS DeviceTree::Disconnect(EFI_HANDLE Handle, EFI_HANDLE Driver, EFI_HANDLE Child, std::vector<std::string> &Notes) {
  Device *D = const_cast<Device *>(FindByHandle(Handle));
  if (D == nullptr || !D->Bound) return EFI_SUCCESS;      // no driver manages it
  // Naming a driver that does not manage the device is no error; there is just nothing to stop.
  if (Driver != nullptr && Driver != D->Agent) return EFI_SUCCESS;
  for (Device *C : ChildrenOf(*D)) {
    if (C->Handle == nullptr || !C->Created) continue;
    // With no Child given, every child the driver created goes.
    if (Child != nullptr && C->Handle != Child) continue;
    Destroy(*D, *C, Notes);
  }
  if (Child != nullptr) return EFI_SUCCESS;  // only that child goes; the driver stays
  // Closes what Bind opened, with the device as both handle and controller. This comes after the
  // children, whose closing still uses the agent on this handle.
  P_.Handles().Close(D->Handle, gEfiDevicePathProtocolGuid, D->Agent, D->Handle);
  D->Bound = false;
  Notes.push_back("the driver of " + D->Text + " stops");
  return EFI_SUCCESS;
}

}  // namespace sim
