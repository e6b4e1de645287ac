// Debian's Unicorn engine, loaded when the first image runs into a link-map namespace of its
// own (dlmopen), with its own C library. Under AddressSanitizer the process's malloc is the
// sanitizer's, and the engine allocates and frees on every guest store to RAM (its
// self-modifying-code check); in its own namespace it uses the plain allocator of its own C
// library, which makes a store-heavy image run several times faster in the sanitized build.
// The engine's memory is its own: nothing it allocates is freed here, nor the other way round
// (a context from uc_context_alloc goes back through uc_context_free).
// Programs that never run an image do not load the engine at all.
#pragma once

#include <unicorn/unicorn.h>

namespace sim {

struct UnicornLibrary {
  decltype(&::uc_open) uc_open;
  decltype(&::uc_close) uc_close;
  decltype(&::uc_strerror) uc_strerror;
  decltype(&::uc_hook_add) uc_hook_add;
  decltype(&::uc_reg_read) uc_reg_read;
  decltype(&::uc_reg_write) uc_reg_write;
  decltype(&::uc_mem_map_ptr) uc_mem_map_ptr;
  decltype(&::uc_mem_unmap) uc_mem_unmap;
  decltype(&::uc_mmio_map) uc_mmio_map;
  decltype(&::uc_emu_start) uc_emu_start;
  decltype(&::uc_emu_stop) uc_emu_stop;
  decltype(&::uc_context_alloc) uc_context_alloc;
  decltype(&::uc_context_save) uc_context_save;
  decltype(&::uc_context_restore) uc_context_restore;
  decltype(&::uc_context_free) uc_context_free;
};

// Loads the engine on the first call; throws std::runtime_error when it cannot be loaded or
// lacks one of the functions above.
const UnicornLibrary &Unicorn();

}  // namespace sim
