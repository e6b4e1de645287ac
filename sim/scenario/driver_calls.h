// Driver functions a scenario step may call directly ({"call": "EcReadRegister1"}): the
// hardware-access functions, which no hook reaches on their own yet. Each call is recorded
// with its arguments, its result and the simulated time it took.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sim {

class Platform;

struct DriverCall {
  std::string Signature;            // "TbtMailboxGetSecurityLevel(Bus: UINT8)"
  std::vector<uint64_t> Parameters;  // the largest value of each argument
  std::function<std::string(const std::vector<uint64_t> &Args)> Run;  // the result as text, "" for none
};

const DriverCall *FindDriverCall(const std::string &Name);
std::string DriverCallNames();
void RunDriverCall(Platform &P, const std::string &Name, const std::vector<uint64_t> &Args);

}  // namespace sim
