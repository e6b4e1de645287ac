/*
 * Reads and writes one embedded-controller register by polling: a shared helper sends the command
 * and the address, then each entry point moves the single data byte.
 */
#include "platform_hw/ec_access.h"
#include "keep_symbol.h"

#include "hw_access.h"
#include "platform_hw/pm_timer.h"

namespace {

BOOLEAN OutputFull() { return (IoRead8(EC_STATUS_PORT) & EC_STATUS_OUTPUT_FULL) != 0; }

// Discards what a previous user of the interface left in the output buffer.
VOID DrainOutputBuffer() {
  for (UINT32 Reads = 0; Reads < EC_DRAIN_LIMIT && OutputFull(); ++Reads) IoRead8(EC_DATA_PORT);
}

VOID SendCommandAndAddress(UINT8 Command) {
  // A byte left over here would satisfy the output-full wait in EcReadRegister1 at once and be
  // returned as the register's value.
  DrainOutputBuffer();
  EcWaitInputBufferEmpty();
  IoWrite8(EC_STATUS_PORT, Command);
  // Command and address share the input buffer, so the second must wait until the first is taken.
  EcWaitInputBufferEmpty();
  IoWrite8(EC_DATA_PORT, EC_REGISTER_1);
}

}  // namespace

VOID EcWaitInputBufferEmpty() {
  for (UINT32 Try = 0; Try < EC_HANDSHAKE_TRIES; ++Try) {
    if ((IoRead8(EC_STATUS_PORT) & EC_STATUS_INPUT_FULL) == 0) return;
    PmTimerDelayUs(EC_HANDSHAKE_DELAY_US);
  }
}

KEEP_SYMBOL UINT8 EcReadRegister1() {
  SendCommandAndAddress(EC_COMMAND_READ);
  for (UINT32 Try = 0; Try < EC_HANDSHAKE_TRIES; ++Try) {
    if (OutputFull()) break;
    PmTimerDelayUs(EC_HANDSHAKE_DELAY_US);
  }
  return IoRead8(EC_DATA_PORT);
}

KEEP_SYMBOL VOID EcWriteRegister1(UINT8 Value) {
  SendCommandAndAddress(EC_COMMAND_WRITE);
  EcWaitInputBufferEmpty();
  IoWrite8(EC_DATA_PORT, Value);
}
