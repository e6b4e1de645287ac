// Names of functions in this executable, internal-linkage ones included, read from its own
// ELF symbol table: the trace names the driver's notify functions and allocating callers.
#pragma once

#include <string>
#include <vector>

namespace sim {

// "RegistryRetryNotify" for an address inside that function; "" when unknown. With a driver
// image running, addresses in the image are named from its link map.
std::string SymbolNameAt(const void *Address);

// Whether a function of this program starts at Address (what the emulated image may call).
bool IsFunctionEntry(const void *Address);

// The innermost function on the call stack that is neither the simulator's nor the standard
// library's: the driver function that called the service running now (with a driver image
// running, the image function the call came from). "?" when none is known.
std::string DriverFunctionOnStack();
// The innermost Count such functions, innermost first.
std::vector<std::string> DriverFunctionsOnStack(size_t Count);

}  // namespace sim
