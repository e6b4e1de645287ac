// LIST_ENTRY: the doubly linked list link of UEFI records. A list head is a LIST_ENTRY of its
// own; an empty list's head points at itself both ways.
#pragma once

#include "uefi/base.h"

struct LIST_ENTRY {
  LIST_ENTRY *ForwardLink;
  LIST_ENTRY *BackLink;
};
static_assert(sizeof(LIST_ENTRY) == 16);

inline VOID InitializeListHead(LIST_ENTRY *Head) {
  Head->ForwardLink = Head;
  Head->BackLink = Head;
}

inline BOOLEAN IsListEmpty(const LIST_ENTRY *Head) { return Head->ForwardLink == Head ? TRUE : FALSE; }

// Links Entry in before Head, that is at the tail of Head's list.
inline VOID InsertTailList(LIST_ENTRY *Head, LIST_ENTRY *Entry) {
  Entry->ForwardLink = Head;
  Entry->BackLink = Head->BackLink;
  Head->BackLink->ForwardLink = Entry;
  Head->BackLink = Entry;
}

// Unlinks Entry from its list; its own links are left pointing at its former neighbours.
inline VOID RemoveEntryList(LIST_ENTRY *Entry) {
  Entry->ForwardLink->BackLink = Entry->BackLink;
  Entry->BackLink->ForwardLink = Entry->ForwardLink;
}
