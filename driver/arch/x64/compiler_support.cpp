// What the compiler may call on its own in freestanding code. String instructions, so that no
// loop here can be turned back into a call of itself.
#include <stddef.h>

extern "C" {
void *memcpy(void *Destination, const void *Source, size_t Length) {
  void *D = Destination;
  __asm__ __volatile__("rep movsb" : "+D"(D), "+S"(Source), "+c"(Length) : : "memory");
  return Destination;
}

void *memset(void *Buffer, int Value, size_t Length) {
  void *D = Buffer;
  __asm__ __volatile__("rep stosb" : "+D"(D), "+c"(Length) : "a"(Value) : "memory");
  return Buffer;
}

void *memmove(void *Destination, const void *Source, size_t Length) {
  unsigned char *D = static_cast<unsigned char *>(Destination);
  const unsigned char *S = static_cast<const unsigned char *>(Source);
  if (D <= S || D >= S + Length) return memcpy(Destination, Source, Length);
  // Overlap with the destination above: copy from the last byte down.
  D += Length - 1;
  S += Length - 1;
  __asm__ __volatile__("std; rep movsb; cld" : "+D"(D), "+S"(S), "+c"(Length) : : "memory");
  return Destination;
}
}
