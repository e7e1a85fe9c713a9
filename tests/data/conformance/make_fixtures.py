#!/usr/bin/env python3
"""Writes the conformance fixtures (one Intel HEX file per device) beside
this script. The 8-bit parts are assembled by gpasm from the .asm sources
here; the 16-bit, 32-bit, serial-memory and encoder files are written in the
layout their toolchains use (README.md gives it and where every value comes
from). Run it again after changing a source; it writes the same files."""
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
FACTS = os.path.join(HERE, "..", "..", "..", "..", "shared", "data", "devices")


def intel_hex(image):
    """Byte image -> Intel HEX text: records of up to 16 contiguous bytes that
    do not cross a 64 KB boundary, type-04 records when the upper half of the
    address changes, end record."""
    out, upper, addrs, i = [], 0, sorted(image), 0

    def record(kind, address, data):
        body = [len(data), (address >> 8) & 0xFF, address & 0xFF, kind] + list(data)
        return ":" + "".join("%02X" % b for b in body) + "%02X" % ((-sum(body)) & 0xFF)

    while i < len(addrs):
        start = addrs[i]
        if start >> 16 != upper:
            upper = start >> 16
            out.append(record(4, 0, [upper >> 8, upper & 0xFF]))
        data = [image[start]]
        i += 1
        while (i < len(addrs) and addrs[i] == start + len(data) and len(data) < 16
               and (addrs[i] & 0xFFFF) != 0):
            data.append(image[addrs[i]])
            i += 1
        out.append(record(0, start & 0xFFFF, data))
    out.append(":00000001FF")
    return "\n".join(out) + "\n"


def put_wide(image, device_address, word):
    """A 24-bit word at its device address: byte address = address x 2,
    low, middle, high, then the phantom byte 0."""
    at = device_address * 2
    for k in range(3):
        image[at + k] = (word >> (8 * k)) & 0xFF
    image[at + 3] = 0


def program_words(first, count, seed):
    """Words whose three bytes change from word to word (none of them blank)."""
    return [(first + 2 * i, (seed + i * 0x03F1A5) & 0xFFFFFF or 0x000001) for i in range(count)]


def wide(program, last_word, config=(), config_at=0xF80000, ids=(), eeprom=(), eeprom_at=0, tail=32):
    """A 24-bit part's file: `program` words from 0, `tail` words ending at
    `last_word`, configuration registers (value, address) pairs, ID words from
    0xF80010, 16-bit EEPROM words."""
    image = {}
    for address, word in program_words(0, program, 0x2A5C01):
        put_wide(image, address, word)
    for address, word in program_words(last_word - 2 * (tail - 1), tail, 0x15E3A7):
        put_wide(image, address, word)
    for address, value in config:
        put_wide(image, address, value)
    for i, value in enumerate(ids):
        put_wide(image, 0xF80010 + 2 * i, value)
    for address, value in eeprom:
        put_wide(image, address, value)
    return image


def eeprom_words(first, count, last, seed):
    words = [(first + 2 * i, (seed + 0x1357 * i) & 0xFFFF) for i in range(count)]
    words += [(last - 2 * i, (0xA55A ^ (0x0101 * i)) & 0xFFFF) for i in range(4)]
    return words


def pic32_config():
    """DEVCFG3..DEVCFG0 of a PIC32MX2xx from the field table: each word
    starts at its default value and the named fields take the named setting."""
    with open(os.path.join(FACTS, "pic32-config-fields.json")) as f:
        variant = next(v for v in json.load(f)["variants"] if v["variant"] == "MX2xx")
    chosen = {
        "DEVCFG3": {"FUSBIDIO": "ON", "FVBUSONIO": "ON", "PMDL1WAY": "OFF", "IOL1WAY": "OFF"},
        "DEVCFG2": {"FPLLIDIV": "DIV_2", "FPLLMUL": "MUL_20", "FPLLODIV": "DIV_2",
                    "UPLLIDIV": "DIV_2", "UPLLEN": "ON"},
        "DEVCFG1": {"FNOSC": "PRIPLL", "FSOSCEN": "OFF", "IESO": "OFF", "POSCMOD": "HS",
                    "OSCIOFNC": "OFF", "FPBDIV": "DIV_1", "FCKSM": "CSDCMD", "FWDTEN": "OFF",
                    "WINDIS": "OFF"},
        "DEVCFG0": {"DEBUG": "OFF", "JTAGEN": "OFF", "ICESEL": "ICS_PGx1", "PWP": "OFF",
                    "BWP": "OFF", "CP": "OFF"},
    }
    words = {}
    for word in variant["words"]:
        value = int(word["default_value"], 16)
        for field in word["fields"]:
            name = chosen.get(word["name"], {}).get(field["name"])
            if name is None:
                continue
            setting = next(s for s in field["settings"] if s["name"] == name)
            mask = int(field["mask"], 16)
            value = (value & ~mask) | ((int(setting["value"], 16) << field["shift"]) & mask)
        words[word["name"]] = value
    words["DEVCFG3"] = (words["DEVCFG3"] & 0xFFFF0000) | 0x1234  # USERID
    return words


def pic32():
    image = {}

    def put(address, word):
        for k in range(4):
            image[address + k] = (word >> (8 * k)) & 0xFF

    for i in range(0, 0x400, 4):                       # start of program flash
        put(0x1D000000 + i, 0x24080000 | (i * 0x0101 + 0x33) & 0xFFFF)
    for i in range(0, 0x100, 4):                       # its last 256 bytes
        put(0x1D01FF00 + i, 0x3C1A0000 | (0xBEEF ^ (i * 0x0301)) & 0xFFFF)
    for i in range(0, 0x200, 4):                       # boot flash code
        put(0x1FC00000 + i, 0x0B400000 | (i * 0x0011 + 0x1F0) & 0xFFFF)
    words = pic32_config()
    for k, name in enumerate(["DEVCFG3", "DEVCFG2", "DEVCFG1", "DEVCFG0"]):
        put(0x1FC00BF0 + 4 * k, words[name])
    return image


def bytes_image(parts):
    image = {}
    for start, data in parts:
        for i, b in enumerate(data):
            image[start + i] = b
    return image


def main():
    files = {}
    for source in ["pic16f877a", "pic16f88", "pic18f452", "pic18f45k22", "pic18f67j60"]:
        out = os.path.join(HERE, source + ".hex")
        subprocess.run(["gpasm", "-q", "-o", out, os.path.join(HERE, source + ".asm")], check=True)
        for extra in (".lst", ".cod"):
            if os.path.exists(out[:-4] + extra):
                os.remove(out[:-4] + extra)

    # dsPIC30F2010 (DS70118): FOSC, FWDT, FBORPOR, FBS, FSS, FGS, FICD from 0xF80000.
    files["dspic30f2010"] = wide(
        64, 0x1FFE,
        config=[(0xF80000, 0xC304), (0xF80002, 0x003F), (0xF80004, 0x87B2), (0xF80006, 0x310F),
                (0xF80008, 0x330F), (0xF8000A, 0x0007), (0xF8000C, 0xC003)],
        eeprom=eeprom_words(0x7FFC00, 16, 0x7FFFFE, 0x4B49))
    # dsPIC33FJ128GP802 (DS70291): FBS..FICD, one byte a register, and four ID bytes.
    files["dspic33fj128gp802"] = wide(
        64, 0x157FE,
        config=[(0xF80000 + 2 * i, v) for i, v in enumerate([0x0F, 0x07, 0x87, 0xE7, 0x77, 0xC3, 0xFF, 0xFF])],
        ids=[0x12, 0x34, 0x56, 0x78])
    # PIC24HJ32GP202 (DS70289): FBS, FGS, FOSCSEL, FOSC, FWDT, FPOR, FICD (0xF80002 reserved).
    files["pic24hj32gp202"] = wide(
        64, 0x57FE,
        config=[(0xF80000, 0x0F), (0xF80004, 0x07), (0xF80006, 0x82), (0xF80008, 0xE6),
                (0xF8000A, 0x5F), (0xF8000C, 0x17), (0xF8000E, 0xC3)],
        ids=[0xA1, 0xB2, 0xC3, 0xD4])
    # PIC24F16KA102 (DS39927): FBS, FGS, FOSCSEL, FOSC, FWDT, FPOR, FICD, FDS (0xF80002 reserved).
    files["pic24f16ka102"] = wide(
        64, 0x2BFE,
        config=[(0xF80000, 0x0F), (0xF80004, 0x03), (0xF80006, 0x82), (0xF80008, 0xFE),
                (0xF8000A, 0x5F), (0xF8000C, 0xFB), (0xF8000E, 0xC3), (0xF80010, 0x7F)],
        eeprom=eeprom_words(0x7FFE00, 16, 0x7FFFFE, 0x2416))
    # PIC24FJ64GA002 (DS39881): CW2 at 0xABFC, CW1 at 0xABFE, the last two program words.
    files["pic24fj64ga002"] = wide(64, 0xABFA, config=[(0xABFC, 0xF9DF), (0xABFE, 0x3F7F)])
    # dsPIC33EP64MC202 / PIC24EP64MC202 (DS70000657): ten configuration words
    # at 0xAFEC-0xAFFE, above the last user word 0xAFEA.
    e_config = [(0xAFEC, 0xFFFF), (0xAFEE, 0xFFFF), (0xAFF0, 0xFFC3), (0xAFF2, 0xFFFF),
                (0xAFF4, 0xFF5F), (0xAFF6, 0xFFE6), (0xAFF8, 0xFF02), (0xAFFA, 0xFFFF),
                (0xAFFC, 0xFFFF), (0xAFFE, 0xFFFF)]
    files["dspic33ep64mc202"] = wide(64, 0xAFEA, config=e_config)
    files["pic24ep64mc202"] = wide(64, 0xAFEA, config=e_config)
    files["pic32mx250f128b"] = pic32()
    text = b"KIV conformance: serial EEPROM 24LC256 "
    files["24lc256"] = bytes_image([(0, (text * 7)[:256]), (0x7F00, bytes((i * 7 + 3) & 0xFF for i in range(256)))])
    flash = b"KIV conformance: serial flash AT45DB081 "
    files["at45db081"] = bytes_image([(0, (flash * 26)[:1024]), (0xFFC00, bytes((i * 13 + 5) & 0xFF for i in range(1024)))])
    # HCS301 (DS21143): key 0-3, sync counter, reserved, serial number 6-7, seed 8-9, reserved, configuration.
    hcs = [0x1111, 0x2222, 0x3333, 0x4444, 0x0000, 0x0000, 0x5678, 0x0123, 0x9ABC, 0x0DEF, 0x0000, 0x0155]
    files["hcs301"] = bytes_image([(0, b"".join(w.to_bytes(2, "little") for w in hcs))])

    for name, image in files.items():
        with open(os.path.join(HERE, name + ".hex"), "w") as f:
            f.write(intel_hex(image))
    return 0


if __name__ == "__main__":
    sys.exit(main())
