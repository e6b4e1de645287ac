// Bringing the security level of the platform's Thunderbolt controllers in line with a desired
// level: each controller enabled in Setup is powered, made reachable, asked for its level and,
// when it differs, changed and confirmed. Every temporary change to the platform (force-power
// pad, temporary bus numbers, power-button event, EC flag) is undone before the next
// controller, on every path.
#pragma once

#include "uefi/base.h"

// Bus number lent to a root port whose secondary bus is 0, for the duration of a step.
constexpr UINT8 TBT_TEMPORARY_BUS = 0x70;
// ACPI PM1 enable register and its power-button enable bit.
constexpr UINT16 ACPI_PM1_ENABLE_PORT = 0x1802;
constexpr UINT16 ACPI_PM1_POWER_BUTTON_ENABLE = 0x0100;
// EC register 0x01 flag raised while a level is being changed.
constexpr UINT8 EC_TBT_LEVEL_CHANGE_FLAG = 0x10;
// Mailbox commands of the sequence (without the start bit).
constexpr UINT8 TBT_COMMAND_PROBE = 0x34;
constexpr UINT8 TBT_COMMAND_AFTER_SET = 0x38;

// On entry *Level holds the desired level (not validated: it is sent as it is). On return it
// holds the level last read from a controller, 0xFF when none was read; the first read of a
// controller maps an unanswered read or a value of 3 or more to 0xFF, the read-back after a
// change is taken as it comes. *Changed is 1 when a controller's level was changed and
// confirmed. The status is that of the last controller configured (EFI_SUCCESS when both are
// disabled): EFI_DEVICE_ERROR, EFI_TIMEOUT or EFI_WRITE_PROTECTED for a failing controller;
// the Setup read's error (*Level = 0xFF); EFI_NOT_FOUND without a usable controller HOB
// (*Level untouched).
EFI_STATUS TbtConfigureControllers(UINT8 *Level, BOOLEAN *Changed);
