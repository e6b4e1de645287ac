/*
 * Loads the Unicorn shared library into a link-map namespace of its own and hands out its
 * functions as a table of pointers. The first call of Unicorn() runs Load, which opens the library
 * and fills the table slot by slot through Resolve; later calls return the same table. A failure
 * in either step leaves as a std::runtime_error that names the library.
 */
#include "sim/emulation/unicorn_library.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace sim {
namespace {

#define UNICORN_TEXT(X) #X
// The second macro level lets UC_API_MAJOR expand before # makes text of it: a major of 2 gives
// "libunicorn.so.2".
#define UNICORN_SONAME(Major) "libunicorn.so." UNICORN_TEXT(Major)

template <typename F>
void Resolve(void *Handle, F &Slot, const char *Name) {
  Slot = reinterpret_cast<F>(dlsym(Handle, Name));
  if (Slot == nullptr) throw std::runtime_error(std::string("CPU emulator: ") + UNICORN_SONAME(UC_API_MAJOR) + " has no " + Name);
}

UnicornLibrary Load() {
  void *Handle = dlmopen(LM_ID_NEWLM, UNICORN_SONAME(UC_API_MAJOR), RTLD_NOW | RTLD_LOCAL);
  if (Handle == nullptr) {
    const char *Why = dlerror();
    throw std::runtime_error(std::string("CPU emulator: cannot load ") + UNICORN_SONAME(UC_API_MAJOR) + ": " +
                             (Why != nullptr ? Why : "unknown reason"));
  }
  UnicornLibrary L{};
// One name serves as both slot and symbol, so a field must be spelled exactly like the exported
// function.
#define UNICORN_RESOLVE(Name) Resolve(Handle, L.Name, #Name)
  UNICORN_RESOLVE(uc_open);
  UNICORN_RESOLVE(uc_close);
  UNICORN_RESOLVE(uc_strerror);
  UNICORN_RESOLVE(uc_hook_add);
  UNICORN_RESOLVE(uc_reg_read);
  UNICORN_RESOLVE(uc_reg_write);
  UNICORN_RESOLVE(uc_mem_map_ptr);
  UNICORN_RESOLVE(uc_mem_unmap);
  UNICORN_RESOLVE(uc_mmio_map);
  UNICORN_RESOLVE(uc_emu_start);
  UNICORN_RESOLVE(uc_emu_stop);
  UNICORN_RESOLVE(uc_context_alloc);
  UNICORN_RESOLVE(uc_context_save);
  UNICORN_RESOLVE(uc_context_restore);
  UNICORN_RESOLVE(uc_context_free);
#undef UNICORN_RESOLVE
  // The handle stays open for the life of the process: engines and contexts live in it.
  return L;
}

}  // namespace

const UnicornLibrary &Unicorn() {
  // If Load throws, the static stays uninitialised and the next call tries again.
  static const UnicornLibrary Library = Load();
  return Library;
}

}  // namespace sim
