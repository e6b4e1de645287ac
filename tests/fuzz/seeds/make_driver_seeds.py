#!/usr/bin/env python3
"""Writes the starting inputs of the fuzz targets that run driver code on the simulated
platform: sound HOB lists, Windows Boot Manager options, DriverOrder set-ups and Thunderbolt
configurations, each in the input format its target (tests/fuzz/*_fuzz.cpp) reads. The fuzzers
start from these and keep what they find in corpora of their own.

    make_driver_seeds.py OUTDIR    writes OUTDIR/<target>/<name>
"""
import os
import struct
import sys
import uuid


def guid(text):
    return uuid.UUID(text).bytes_le


PLATFORM_FLAGS = guid("96832F80-E7CA-4826-8843-E2A5A6E8AF08")
MEMORY_TYPE_INFORMATION = guid("4C19049F-4137-4DD3-9C10-8B97A83FFDFA")
TBT_INFO = guid("74A81EAA-033C-4783-BE2B-848574A697B7")


def hob(kind, body):
    length = 8 + len(body)
    return struct.pack("<HHI", kind, length, 0) + body


def guid_hob(name, data):
    data = data + bytes(-(24 + len(data)) % 8)
    return hob(4, name + data)


def phit(boot_mode):
    return hob(1, struct.pack("<II", 9, boot_mode) + bytes(40))


def end():
    return struct.pack("<HHI", 0xFFFF, 8, 0)


def memory_types(*entries):
    return b"".join(struct.pack("<II", t, p) for t, p in entries)


def tbt_records(pad0=0x03010005, pad1=0x03040003):
    data = bytearray(100)
    data[12 + 1], data[12 + 2] = 1, 5
    data[12 + 3:12 + 7] = struct.pack("<I", pad0)
    data[12 + 7] = 1
    data[56 + 1], data[56 + 2] = 2, 1
    data[56 + 3:56 + 7] = struct.pack("<I", pad1)
    data[56 + 7] = 1
    return bytes(data)


def hob_lists():
    flags = bytearray(32)
    flags[24] = 0x04
    typical = memory_types((4, 0x20), (9, 0x10), (6, 0x40), (15, 0))
    yield "typical", phit(0) + guid_hob(PLATFORM_FLAGS, bytes(flags)) + guid_hob(MEMORY_TYPE_INFORMATION, typical) \
        + guid_hob(TBT_INFO, tbt_records()) + hob(0x0B, struct.pack("<QQ", 1, 512)) + end()
    yield "flags_clear_s4", phit(5) + guid_hob(PLATFORM_FLAGS, bytes(32)) + end()
    newer = memory_types((10, 1), (5, 2), (16, 0))  # a newer firmware ends with Type 16
    yield "memory_type_16_end", phit(0x12) + guid_hob(MEMORY_TYPE_INFORMATION, newer) + end()
    yield "two_capsules", phit(0x12) + hob(0x0B, struct.pack("<QQ", 1, 64)) + hob(0x0B, struct.pack("<QQ", 1, 64)) + end()
    yield "short_guid_hob", phit(0) + hob(4, PLATFORM_FLAGS) + guid_hob(TBT_INFO, tbt_records()[:60]) + end()


def utf16(text):
    return text.encode("utf-16-le") + b"\0\0"


# windows_boot_manager_fuzz: flags, first BootOrder entry, extra BootOrder bytes, then the
# option bytes (raw) or (offset, value) patches over the target's own sound option.
def windows_boot_manager():
    yield "sound", bytes([0x18]) + struct.pack("<H", 0x0003) + bytes([0])
    yield "sound_letters", bytes([0x1C]) + struct.pack("<H", 0x001A) + bytes([2, 1, 0])
    yield "patched_case", bytes([0x18]) + struct.pack("<H", 0x0001) + bytes([0]) + struct.pack("<HB", 124, ord("b"))
    yield "legacy_bios", bytes([0x19]) + struct.pack("<H", 0x0001) + bytes([0])
    node = bytes([4, 4]) + struct.pack("<H", 70) + utf16("\\EFI\\Microsoft\\Boot\\bootmgfw.efi")
    path = node + bytes([0x7F, 0xFF, 4, 0])
    raw = struct.pack("<IH", 1, len(path)) + utf16("W") + path
    yield "raw_file_node_only", bytes([0x08]) + struct.pack("<H", 0x0000) + bytes([0]) + raw


# driver_order_fuzz: flags, failure index, DriverOrder entries (indices into its eight
# numbers), then per variable: kind, image behaviour, length and bytes.
def driver_order():
    def var(index, behaviour, data=b"", raw=False, inactive=False, reconnect=False, spelling=0):
        kind = index | (0x08 if raw else 0) | (0x10 if inactive else 0) | (0x20 if reconnect else 0) | (spelling << 6)
        return bytes([kind, behaviour, len(data)]) + data

    yield "three_started", bytes([0x01, 0, 3, 1, 2, 3]) + var(1, 0) + var(2, 0, b"ABCD") + var(3, 0, reconnect=True)
    yield "boot_order_rewritten", bytes([0x01, 0, 2, 2, 1]) + var(1, 0) + var(2, 0x08)
    yield "pruned", bytes([0x01, 0, 4, 4, 5, 6, 7]) + var(4, 0, inactive=True) + var(5, 0x01) + var(6, 0, b"\x01\x02\x03\x04\x05", raw=True)
    yield "names_passed_over", bytes([0x01, 0, 3, 3, 6, 7]) + var(3, 0, spelling=1) + var(6, 0, spelling=2) + var(7, 0, spelling=3)
    yield "failed_allocation", bytes([0x03, 5, 2, 1, 2]) + var(1, 0) + var(2, 0)
    yield "long_order", bytes([0x05, 0, 40]) + bytes(i % 8 for i in range(40)) + var(0, 0) + var(1, 0x04)


# tbt_configure_fuzz: desired level, enables/time-out/HOB size, two controllers' knobs, a
# spare byte, then (offset, value) patches over the HOB data.
def tbt_configure():
    yield "change_both", bytes([0x02, 0x0F, 0x01, 0x01, 0])
    yield "already_there", bytes([0x01, 0x0D, 0x01, 0x02, 0])
    yield "refused_and_gone", bytes([0x02, 0x0F, 0x08, 0x20, 0])
    yield "pad_level_2", bytes([0x02, 0x0D, 0x01, 0x00, 0, 19, 2])
    yield "short_hob", bytes([0x02, 0x4F, 0x01, 0x01, 0])


def main():
    out = sys.argv[1]
    for target, seeds in (("hob_list", hob_lists()), ("windows_boot_manager", windows_boot_manager()),
                          ("driver_order", driver_order()), ("tbt_configure", tbt_configure())):
        folder = os.path.join(out, target)
        os.makedirs(folder, exist_ok=True)
        for name, data in seeds:
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
