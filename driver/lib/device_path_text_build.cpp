// Building device paths in pool memory: new nodes, a node appended to a path, two paths
// joined. Inputs are only read, each result is a new pool buffer, and a malformed input path
// gives NULL rather than a copy of whatever its lengths claim.
#include "lib/device_path_checks.h"
#include "lib/device_path_text_nodes.h"
#include "lib/firmware_helpers.h"

namespace {

constexpr UINTN kMaxNodeLength = 0xFFFF;
constexpr UINT8 kEndEntireNode[END_DEVICE_PATH_LENGTH] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE,
                                                          END_DEVICE_PATH_LENGTH, 0};

// A pool copy of a well-formed path, NULL for a malformed one.
EFI_DEVICE_PATH_PROTOCOL *CopyDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const UINTN Size = DevicePathTotalSize(Path);
  if (Size == 0) return nullptr;
  return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(AllocateCopyPool(Size, Path));
}

const EFI_DEVICE_PATH_PROTOCOL *LoneEndNode() {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(kEndEntireNode);
}

}  // namespace

EFI_DEVICE_PATH_PROTOCOL *NewSizedDeviceNode(UINT8 Type, UINT8 SubType, UINTN Length) {
  if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || Length > kMaxNodeLength) return nullptr;
  auto *Node = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(AllocateZeroPool(Length));
  if (Node == nullptr) return nullptr;
  Node->Type = Type;
  Node->SubType = SubType;
  WriteUnaligned16(Node->Length, static_cast<UINT16>(Length));
  return Node;
}

EFI_DEVICE_PATH_PROTOCOL *NewDeviceNode(UINT8 Type, UINT8 SubType, UINT16 Length) {
  return NewSizedDeviceNode(Type, SubType, Length);
}

EFI_DEVICE_PATH_PROTOCOL *JoinDevicePaths(const EFI_DEVICE_PATH_PROTOCOL *First,
                                          const EFI_DEVICE_PATH_PROTOCOL *Second) {
  if (First == nullptr) return CopyDevicePath(Second != nullptr ? Second : LoneEndNode());
  if (Second == nullptr) return CopyDevicePath(First);
  const UINTN FirstSize = DevicePathTotalSize(First);
  const UINTN SecondSize = DevicePathTotalSize(Second);
  if (FirstSize == 0 || SecondSize == 0) return nullptr;
  const UINTN FirstBody = FirstSize - END_DEVICE_PATH_LENGTH;
  if (SecondSize > ~static_cast<UINTN>(0) - FirstBody) return nullptr;
  auto *Joined = static_cast<UINT8 *>(AllocatePool(FirstBody + SecondSize));
  if (Joined == nullptr) return nullptr;
  CopyMem(Joined, First, FirstBody);
  CopyMem(Joined + FirstBody, Second, SecondSize);
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Joined);
}

EFI_DEVICE_PATH_PROTOCOL *AppendNodeToPath(const EFI_DEVICE_PATH_PROTOCOL *Path,
                                           const EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (Node == nullptr) return CopyDevicePath(Path != nullptr ? Path : LoneEndNode());
  // A node shorter than its header cannot be followed by anything.
  const UINTN NodeLength = DevicePathNodeLength(Node);
  if (NodeLength < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return nullptr;
  auto *Single = static_cast<UINT8 *>(AllocatePool(NodeLength + END_DEVICE_PATH_LENGTH));
  if (Single == nullptr) return nullptr;
  CopyMem(Single, Node, NodeLength);
  CopyMem(Single + NodeLength, kEndEntireNode, END_DEVICE_PATH_LENGTH);
  EFI_DEVICE_PATH_PROTOCOL *Result = JoinDevicePaths(Path, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Single));
  FreePool(Single);
  return Result;
}
