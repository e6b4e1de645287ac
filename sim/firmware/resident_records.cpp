/*
 * Keeps a process-wide list of walkers, each of which marks the buffers of one kind of record in a
 * pool ledger. The walker for driver options is registered during static initialisation, and
 * MarkResidentRecords later runs the list in registration order.
 */
#include "sim/firmware/resident_records.h"

#include <vector>

#include "driver_options/driver_option.h"
#include "sim/emulation/call_driver.h"

namespace sim {
namespace {

// Built on first use, so a registration from a static initialiser finds the vector ready whatever
// order the initialisers run in.
std::vector<ResidentRecordWalker> &Walkers() {
  static std::vector<ResidentRecordWalker> W;
  return W;
}

// mDriverOptionList: every record and the four buffers it owns.
[[maybe_unused]] const bool kDriverOptions = [] {
  RegisterResidentRecords([](PoolLedger &Pool) {
    for (const PLATFORM_DRIVER_OPTION *O = SIM_DRIVER_GLOBAL(mDriverOptionList); O != nullptr; O = O->Next) {
      const VOID *Buffers[] = {O, O->Description, O->FilePathList, O->OptionalData, O->Variable};
      for (const VOID *B : Buffers) {
        if (B != nullptr) Pool.MarkResident(B);
      }
    }
  });
  return true;
}();

}  // namespace

void RegisterResidentRecords(ResidentRecordWalker Walker) { Walkers().push_back(std::move(Walker)); }

void MarkResidentRecords(PoolLedger &Pool) {
  for (const ResidentRecordWalker &W : Walkers()) W(Pool);
}

}  // namespace sim
