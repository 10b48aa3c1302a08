#!/usr/bin/python3
"""Names the kind of each access that trace_reads logged.

    trace_reads LIB FUNCTION | classify_reads.py LIB

For every logged access it disassembles the faulting instruction (objdump,
Intel syntax) and prints

    <offset> <width> <kind> <instruction>

with kind `pointer` for an 8-byte integer load, `int32` for a 4-byte integer
load or compare, `float` for a 4-byte SSE scalar load, and `copy` for wider
loads (a block move, whose members the table must name from other evidence).
An offset read several times is printed once, at its first read.
"""

import re
import subprocess
import sys


def disassemble(lib, addrs):
    out = {}
    for a in sorted(set(addrs)):
        text = subprocess.run(
            ["objdump", "-d", "-M", "intel", "--no-show-raw-insn",
             "--start-address=%#x" % a, "--stop-address=%#x" % (a + 16), lib],
            check=True, capture_output=True, text=True).stdout
        for line in text.splitlines():
            m = re.match(r"\s*([0-9a-f]+):\s+(.*)$", line)
            if m and int(m.group(1), 16) == a:
                out[a] = re.sub(r"\s+", " ", m.group(2)).split(" #")[0].strip()
                break
        else:
            out[a] = "?"
    return out


def kind_of(insn):
    mnemonic = insn.split(" ")[0]
    if "XMMWORD PTR" in insn or "YMMWORD PTR" in insn:
        return 16, "copy"
    if "QWORD PTR" in insn:
        if mnemonic.startswith(("movsd", "movq", "cvtsd")):
            return 8, "copy"
        return 8, "pointer"
    if "DWORD PTR" in insn:
        if mnemonic.endswith("ss") or mnemonic.startswith(("movss", "cvtss", "ucomiss", "comiss", "movd")):
            return 4, "float"
        return 4, "int32"
    if "WORD PTR" in insn:
        return 2, "int16"
    if "BYTE PTR" in insn:
        return 1, "byte"
    return 0, "?"


def main():
    lib = sys.argv[1]
    reads = []
    for line in sys.stdin:
        off, ip = line.split()
        reads.append((int(off), int(ip, 16)))
    insns = disassemble(lib, [ip for _, ip in reads])
    seen = set()
    for off, ip in reads:
        if off in seen:
            continue
        seen.add(off)
        width, kind = kind_of(insns[ip])
        print("%d\t%d\t%s\t%s" % (off, width, kind, insns[ip]))


if __name__ == "__main__":
    main()
