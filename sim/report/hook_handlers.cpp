#include "sim/report/hook_handlers.h"

#include <cxxabi.h>

#include <cstdlib>

#include "core/hook_dispatch.h"
#include "sim/trace/symbol_names.h"

namespace sim {

std::vector<std::string> HookHandlerNames(UINT32 HookId, UINT32 Phase) {
  std::vector<std::string> Out;
  for (const PLATFORM_HOOK_ENTRY &Row : mPlatformHookTable) {
    if (Row.HookId != HookId) continue;
    const PLATFORM_HOOK_HANDLER *List = Phase == 1 ? Row.Phase1Handlers : Phase == 2 ? Row.Phase2Handlers : nullptr;
    if (List == nullptr) continue;  // the dispatcher looks on to a later row with the same id
    for (; *List != nullptr; ++List) {
      std::string Name = SymbolNameAt(reinterpret_cast<const void *>(*List));
      // Handlers whose results the trace records are reached through their --wrap wrappers.
      if (Name.rfind("__wrap_", 0) == 0) {
        Name = Name.substr(7);
        int Status = 0;
        char *Demangled = abi::__cxa_demangle(Name.c_str(), nullptr, nullptr, &Status);
        if (Status == 0 && Demangled != nullptr) Name = Demangled;
        std::free(Demangled);
        if (const size_t Paren = Name.find('('); Paren != std::string::npos) Name.resize(Paren);
      }
      Out.push_back(Name.empty() ? "a handler" : Name);
    }
    return Out;
  }
  return Out;
}

}  // namespace sim
