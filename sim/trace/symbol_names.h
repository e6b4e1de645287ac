// Names of functions in this executable, internal-linkage ones included, read from its own
// ELF symbol table: the trace names the driver's notify functions and allocating callers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// Code that runs outside this program's own (a driver image under emulation) and names its own
// functions: while one is set, addresses inside it are named by it, and the driver function on
// the stack is the one its current call out came from.
class ForeignCode {
 public:
  virtual bool IsCode(uint64_t Address) const = 0;
  // The function holding Address ("" when its map names none).
  virtual std::string FunctionAt(uint64_t Address) const = 0;
  // The return address of the call out of that code that is running now; 0 when none is.
  virtual uint64_t CallOutReturnAddress() const = 0;

 protected:
  ~ForeignCode() = default;
};
// Sets the foreign code of this process (nullptr: none).
void SetForeignCode(const ForeignCode *Code);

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
