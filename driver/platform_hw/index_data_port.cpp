/*
 * Reads one register byte by selecting its index, then fetching the data.
 */
#include "platform_hw/index_data_port.h"

#include "hw_access.h"

UINT8 ReadIndexDataRegister(UINT8 Index) {
  IoWrite8(INDEX_DATA_INDEX_PORT, Index);
  return IoRead8(INDEX_DATA_DATA_PORT);
}
