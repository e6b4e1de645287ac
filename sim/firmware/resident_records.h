// Pool buffers the driver keeps for the whole boot by design (the Driver#### option records).
// At the end of a boot they are marked resident, so that a report counts them apart from
// buffers left allocated by mistake.
#pragma once

#include <functional>

#include "sim/firmware/pool_ledger.h"

namespace sim {

// Marks, in the ledger, every buffer of one kind of boot-long record.
using ResidentRecordWalker = std::function<void(PoolLedger &)>;
void RegisterResidentRecords(ResidentRecordWalker Walker);
// Runs every registered walker.
void MarkResidentRecords(PoolLedger &Pool);

}  // namespace sim
