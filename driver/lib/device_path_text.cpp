// The text-to-device-path driver: splits a text into node texts at depth-0 separators, finds
// each node's name in mDevicePathNodeNames, has BuildNamedDeviceNode build it (or makes a file
// path node of a text that names none) and appends the nodes. Work is done on pool copies, so
// the caller's text is never changed.
#include "lib/device_path_text.h"

#include "lib/device_path_params.h"
#include "lib/device_path_text_nodes.h"
#include "lib/device_path_text_table.h"
#include "lib/firmware_helpers.h"
#include "uefi/media_file_path.h"

#define DEVICE_PATH_NODE_NAME(Name, Builder) Name "\0"
constexpr char mDevicePathNodeNames[] = DEVICE_PATH_NODE_TEXT_TABLE(DEVICE_PATH_NODE_NAME);
#undef DEVICE_PATH_NODE_NAME


namespace {

constexpr UINT8 kEndInstanceNode[END_DEVICE_PATH_LENGTH] = {END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE,
                                                            END_DEVICE_PATH_LENGTH, 0};

CHAR16 *CopyText(const CHAR16 *Text, UINTN Characters) {
  auto *Copy = static_cast<CHAR16 *>(AllocatePool((Characters + 1) * sizeof(CHAR16)));
  if (Copy == nullptr) return nullptr;
  CopyMem(Copy, Text, Characters * sizeof(CHAR16));
  Copy[Characters] = 0;
  return Copy;
}

constexpr UINTN NameLength(const char *Name) {
  UINTN Length = 0;
  while (Name[Length] != 0) ++Length;
  return Length;
}

constexpr UINTN CountNames(const char *Names) {
  UINTN Count = 0;
  for (; *Names != 0; Names += NameLength(Names) + 1) ++Count;
  return Count;
}
static_assert(CountNames(mDevicePathNodeNames) == kDevicePathNodeTextCount);

// Characters of Text after Name when Text begins with Name followed by '('; 0 otherwise.
UINTN MatchNodeName(const CHAR16 *Text, const char *Name) {
  UINTN I = 0;
  for (; Name[I] != 0; ++I) {
    if (Text[I] != static_cast<UINT8>(Name[I])) return 0;
  }
  return Text[I] == u'(' ? I : 0;
}

// Position of the first ')' at or after From, or 0 when there is none (From is never 0).
UINTN FindClosingParen(const CHAR16 *Text, UINTN From) {
  for (UINTN I = From; Text[I] != 0; ++I) {
    if (Text[I] == u')') return I;
  }
  return 0;
}

EFI_DEVICE_PATH_PROTOCOL *TextToFilePathNode(const CHAR16 *Text, UINTN Characters) {
  // The size is checked before it is narrowed to the node's 16-bit Length.
  if (Characters > (0xFFFF - FILEPATH_NODE_PATH_NAME_OFFSET) / sizeof(CHAR16) - 1) return nullptr;
  EFI_DEVICE_PATH_PROTOCOL *Node =
      NewSizedDeviceNode(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, FilePathNodeLength(Characters));
  if (Node == nullptr) return nullptr;
  CopyMem(reinterpret_cast<UINT8 *>(Node) + FILEPATH_NODE_PATH_NAME_OFFSET, Text, Characters * sizeof(CHAR16));
  return Node;
}

// Replaces *Path by *Path with Node appended, freeing the old path. False when the new path
// cannot be built; *Path is then freed and NULL.
bool AppendInPlace(EFI_DEVICE_PATH_PROTOCOL **Path, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  EFI_DEVICE_PATH_PROTOCOL *Longer = AppendNodeToPath(*Path, Node);
  FreePool(*Path);
  *Path = Longer;
  return Longer != nullptr;
}

bool IsSkippedSeparator(CHAR16 C) { return C == u'/' || C == u',' || C == u'(' || C == u')'; }

}  // namespace

EFI_DEVICE_PATH_PROTOCOL *TextToDeviceNode(const CHAR16 *NodeText) {
  if (NodeText == nullptr || NodeText[0] == 0) return nullptr;
  const UINTN Characters = ParamLength(NodeText);
  CHAR16 *Text = CopyText(NodeText, Characters);
  if (Text == nullptr) return nullptr;

  EFI_DEVICE_PATH_PROTOCOL *Node = nullptr;
  bool Matched = false;
  UINTN Index = 0;
  for (const char *Name = mDevicePathNodeNames; *Name != 0; Name += NameLength(Name) + 1, ++Index) {
    const UINTN Matching = MatchNodeName(Text, Name);
    if (Matching == 0) continue;
    const UINTN Close = FindClosingParen(Text, Matching + 1);
    if (Close == 0) continue;
    // A text that names a node never becomes a file path node: when its parameters cannot
    // be copied, or this build has no builder for it, the node is not built at all.
    Matched = true;
    CHAR16 *Params = CopyText(Text + Matching + 1, Close - Matching - 1);
    if (Params != nullptr) {
      Node = BuildNamedDeviceNode(Index, Params);
      FreePool(Params);
    }
    break;
  }
  if (!Matched) Node = TextToFilePathNode(Text, Characters);
  FreePool(Text);
  return Node;
}

EFI_DEVICE_PATH_PROTOCOL *TextToDevicePath(const CHAR16 *Text) {
  if (Text == nullptr || Text[0] == 0) return nullptr;
  const UINTN Characters = ParamLength(Text);
  CHAR16 *Copy = CopyText(Text, Characters);
  if (Copy == nullptr) return nullptr;
  EFI_DEVICE_PATH_PROTOCOL *Path = AppendNodeToPath(nullptr, nullptr);

  UINTN Position = 0;
  while (Path != nullptr) {
    while (Copy[Position] != 0 && IsSkippedSeparator(Copy[Position])) ++Position;
    if (Copy[Position] == 0) break;

    const UINTN Start = Position;
    INTN Depth = 0;
    for (; Copy[Position] != 0; ++Position) {
      const CHAR16 C = Copy[Position];
      if (C == u'(') ++Depth;
      if (C == u')') --Depth;
      if (Depth == 0 && (C == u',' || C == u'/')) break;
    }
    if (Depth != 0) break;
    const bool NewInstance = Copy[Position] == u',';
    if (Copy[Position] != 0) Copy[Position++] = 0;

    EFI_DEVICE_PATH_PROTOCOL *Node = TextToDeviceNode(Copy + Start);
    const bool Appended = AppendInPlace(&Path, Node);
    if (Node != nullptr) FreePool(Node);
    if (!Appended) break;
    if (NewInstance && !AppendInPlace(&Path, reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(kEndInstanceNode))) {
      break;
    }
  }
  FreePool(Copy);
  return Path;
}
