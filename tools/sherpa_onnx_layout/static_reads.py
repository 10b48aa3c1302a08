#!/usr/bin/python3
"""Lists the offsets a function of a shared object reads through one of its
pointer arguments, from the machine code alone (x86-64 or AArch64).

    static_reads.py LIB FUNCTION ARG [--arch x86_64|aarch64]
    static_reads.py LIB FUNCTION new [--arch ...]
    static_reads.py LIB - ret:IMPORTED [--arch ...]

FUNCTION is matched against the start of the demangled symbol names (the
`.cold` part of a split function is skipped). ARG is the argument number, 1 for
the first (on x86-64 a function returning a C++ object by value takes the
hidden result pointer as argument 1; on AArch64 that pointer is x8 and does not
count). With `ret:IMPORTED`, every function calling IMPORTED through the PLT is
scanned, following the pointer that call returns (FUNCTION is ignored). With `new`, the pointer followed is the one the function's first
`operator new(unsigned long)` returns, and its size is printed first as
`size <n>`.

The code is scanned in address order. Registers and stack slots holding the
pointer, or the pointer plus a constant (lea / add), are followed through moves,
spills and reloads, and forgotten when overwritten or clobbered by a call. A call
to another function of the library with such a register in an argument register
is scanned the same way, two levels deep. Each access `[alias + offset]` is
printed once:

    <offset> <width> <kind> <instruction>

kind: pointer (8-byte integer load), int32 (4-byte integer), float (4-byte
floating point), copy (wider load), or pair halves as listed by ldp/stp. The
scan ignores branches, so a pointer kept in a callee-saved register is followed
through the whole function, and one kept only in argument registers until the
first call.
"""

import argparse
import re
import subprocess
import sys

X86_ARGS = ["rdi", "rsi", "rdx", "rcx", "r8", "r9"]
X86_CALLER_SAVED = {"rax", "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11"}
X86_SUB = {
    "eax": "rax", "ebx": "rbx", "ecx": "rcx", "edx": "rdx", "esi": "rsi", "edi": "rdi",
    "ebp": "rbp", "esp": "rsp", **{"r%dd" % i: "r%d" % i for i in range(8, 16)},
}
A64_ARGS = ["x%d" % i for i in range(8)]
A64_CALLER_SAVED = {"x%d" % i for i in range(0, 19)}
NOT_FOLLOWED = ("std::", "operator ", "__", "sherpa_onnx::Log", "strlen", "memcpy", "memset")


def load(lib, arch):
    objdump = "objdump" if arch == "x86_64" else "aarch64-linux-gnu-objdump"
    args = [objdump, "-d", "-C", "--no-show-raw-insn", lib]
    if arch == "x86_64":
        args[1:1] = ["-M", "intel"]
    text = subprocess.run(args, check=True, capture_output=True, text=True).stdout
    funcs = {}
    order = []
    cur = None
    for line in text.splitlines():
        m = re.match(r"^([0-9a-f]+) <(.*)>:$", line)
        if m:
            cur = (int(m.group(1), 16), m.group(2))
            funcs[cur] = []
            order.append(cur)
            continue
        m = re.match(r"\s*([0-9a-f]+):\s+(.*)$", line)
        if m and cur:
            insn = re.sub(r"\s+", " ", m.group(2)).strip()
            insn = re.split(r" #(?! ?-?\d)| //", insn)[0].strip() if arch == "x86_64" else insn.split(" //")[0].strip()
            funcs[cur].append((int(m.group(1), 16), insn))
    return funcs, order


def find(funcs, order, name):
    for key in order:
        if key[1].startswith(name) and ".cold" not in key[1] and funcs[key]:
            return key
    return None


def x86_kind(insn):
    mnemonic = insn.split(" ")[0]
    if "XMMWORD PTR" in insn or "YMMWORD PTR" in insn:
        return 16, "copy"
    if "QWORD PTR" in insn:
        return (8, "copy") if mnemonic.startswith(("movsd", "movq", "movhps", "movlps")) else (8, "pointer")
    if "DWORD PTR" in insn:
        if mnemonic.endswith("ss") or mnemonic in ("movd", "cvtss2sd", "ucomiss", "comiss"):
            return 4, "float"
        return 4, "int32"
    if "WORD PTR" in insn:
        return 2, "int16"
    if "BYTE PTR" in insn:
        return 1, "byte"
    return 0, "?"


def a64_reg_kind(mnemonic, reg):
    if mnemonic.startswith("ldrsw") or mnemonic.startswith("ldursw"):
        return 4, "int32"
    if reg.startswith("x"):
        return 8, "pointer"
    if reg.startswith("w"):
        if mnemonic.endswith("b") or mnemonic.endswith("sb"):
            return 1, "byte"
        if mnemonic.endswith("h"):
            return 2, "int16"
        return 4, "int32"
    if reg.startswith("s"):
        return 4, "float"
    if reg.startswith("d"):
        return 8, "copy"
    if reg.startswith("q"):
        return 16, "copy"
    return 0, "?"


def target_of(insn, by_addr):
    m = re.search(r"\s([0-9a-f]+) <(.*)>$", insn)
    if not m or "@plt" in m.group(2) or "+0x" in m.group(2):
        return None
    return by_addr.get(int(m.group(1), 16))


class Scanner:
    def __init__(self, funcs, order, arch):
        self.funcs, self.order, self.arch = funcs, order, arch
        self.seen = {}
        self.done = set()
        self.ret_of = None  # follow the pointer this imported function returns
        self.by_addr = {k[0]: k for k in funcs}

    def note(self, off, width, kind, insn, addr):
        if off not in self.seen or (self.seen[off][2] == "copy" and kind != "copy"):
            self.seen[off] = (addr, width, kind, insn)

    def scan(self, key, aliases, depth, new_size=None):
        sig = (key, tuple(sorted(aliases.items())))
        if sig in self.done:
            return
        self.done.add(sig)
        if self.arch == "x86_64":
            return self.scan_x86(key, dict(aliases), depth, new_size)
        return self.scan_a64(key, dict(aliases), depth, new_size)

    def follow(self, insn, aliases, args, depth):
        callee = target_of(insn, self.by_addr)
        if callee is None or depth >= 2 or callee[1].startswith(NOT_FOLLOWED):
            return
        passed = {r: aliases[r] for r in args if r in aliases}
        if passed:
            self.scan(callee, passed, depth + 1)

    def scan_x86(self, key, aliases, depth, new_size):
        slots = {}
        last_edi = None
        for addr, insn in self.funcs[key]:
            parts = insn.split(" ", 1)
            mnemonic = parts[0]
            ops = [o.strip() for o in re.split(r",(?![^\[]*\])", parts[1])] if len(parts) > 1 else []
            for op in ops:
                m = re.search(r"\[(\w+)(?:([+-])0x([0-9a-f]+))?\]", op)
                if m and m.group(1) in aliases and "*" not in op and mnemonic != "lea":
                    off = int(m.group(3) or "0", 16) * (-1 if m.group(2) == "-" else 1)
                    self.note(aliases[m.group(1)] + off, *x86_kind(insn), insn, addr)
            if mnemonic == "mov" and ops[:1] == ["edi"] and ops[1].startswith("0x"):
                last_edi = int(ops[1], 16)
            if mnemonic.startswith("call") and self.ret_of and "<%s@plt>" % self.ret_of in insn:
                for r in X86_CALLER_SAVED:
                    aliases.pop(r, None)
                aliases["rax"] = 0
                continue
            if mnemonic.startswith(("call", "jmp")):
                if new_size is not None and "operator new(unsigned long)" in insn and not new_size:
                    new_size.append(last_edi)
                    aliases = {"rax": 0}
                    continue
                self.follow(insn, aliases, X86_ARGS, depth)
                if mnemonic.startswith("call"):
                    for r in X86_CALLER_SAVED:
                        aliases.pop(r, None)
                continue
            if not ops:
                continue
            dst = ops[0]
            src = ops[1] if len(ops) > 1 else ""
            if mnemonic == "mov" and re.fullmatch(r"QWORD PTR \[rsp\+0x[0-9a-f]+\]", dst):
                if src in aliases:
                    slots[dst] = aliases[src]
                else:
                    slots.pop(dst, None)
                continue
            if mnemonic in ("cmp", "test") or mnemonic.startswith(("j", "push", "ucomis", "comis")):
                continue
            reg = X86_SUB.get(dst, dst)
            if mnemonic == "mov" and re.fullmatch(r"r\w+", dst) and src in aliases:
                aliases[dst] = aliases[src]
            elif mnemonic == "mov" and re.fullmatch(r"r\w+", dst) and src in slots:
                aliases[dst] = slots[src]
            elif mnemonic == "lea" and re.fullmatch(r"r\w+", dst):
                m = re.fullmatch(r"\[(\w+)\+0x([0-9a-f]+)\]", src)
                if m and m.group(1) in aliases:
                    aliases[dst] = aliases[m.group(1)] + int(m.group(2), 16)
                else:
                    aliases.pop(reg, None)
            elif mnemonic == "add" and dst in aliases and src.startswith("0x"):
                aliases[dst] += int(src, 16)
            else:
                aliases.pop(reg, None)

    def scan_a64(self, key, aliases, depth, new_size):
        last_w0 = None
        for addr, insn in self.funcs[key]:
            parts = insn.split(" ", 1)
            mnemonic = parts[0]
            rest = parts[1] if len(parts) > 1 else ""
            ops = [o.strip() for o in re.split(r",(?![^\[]*\])", rest)] if rest else []
            m = re.search(r"\[(\w+)(?:, #(-?(?:0x)?[0-9a-f]+))?\]", rest)
            if m and m.group(1) in aliases and mnemonic.startswith(("ld", "st")) and not rest.endswith("!"):
                off = aliases[m.group(1)] + (int(m.group(2), 0) if m.group(2) else 0)
                if mnemonic.startswith(("ldp", "stp")):
                    width, kind = a64_reg_kind("ldr", ops[0])
                    self.note(off, width, kind, insn, addr)
                    self.note(off + width, width, kind, insn, addr)
                else:
                    self.note(off, *a64_reg_kind(mnemonic, ops[0]), insn, addr)
            if mnemonic == "mov" and ops[:1] in (["w0"], ["x0"]) and ops[1].startswith("#"):
                last_w0 = int(ops[1][1:], 0)
            if mnemonic == "bl" and self.ret_of and "<%s@plt>" % self.ret_of in insn:
                for r in A64_CALLER_SAVED:
                    aliases.pop(r, None)
                aliases["x0"] = 0
                continue
            if mnemonic in ("bl", "b", "blr"):
                if new_size is not None and "operator new(unsigned long)" in insn and not new_size:
                    new_size.append(last_w0)
                    aliases = {"x0": 0}
                    continue
                if mnemonic != "blr":
                    self.follow(insn, aliases, A64_ARGS, depth)
                if mnemonic != "b":
                    for r in A64_CALLER_SAVED:
                        aliases.pop(r, None)
                continue
            if not ops or mnemonic.startswith(("st", "cmp", "cmn", "tst", "b.", "cb", "tb", "ccmp", "fcmp", "prfm")):
                continue
            dst = ops[0]
            dst64 = "x" + dst[1:] if dst[:1] in "wx" else None
            if mnemonic == "mov" and len(ops) == 2 and ops[1] in aliases and dst.startswith("x"):
                aliases[dst] = aliases[ops[1]]
                continue
            if mnemonic == "add" and len(ops) == 3 and ops[1] in aliases and ops[2].startswith("#") and dst.startswith("x"):
                aliases[dst] = aliases[ops[1]] + int(ops[2][1:], 0)
                continue
            if mnemonic.startswith("ldp"):
                for r in ops[:2]:
                    if r[:1] in "wx":
                        aliases.pop("x" + r[1:], None)
                continue
            if dst64:
                aliases.pop(dst64, None)


def returned_reads(funcs, order, arch, imported):
    """Scanner holding the accesses to the record IMPORTED returns, in every caller."""
    s = Scanner(funcs, order, arch)
    s.ret_of = imported
    for key in order:
        if any("<%s@plt>" % imported in insn for _, insn in funcs[key]):
            s.scan(key, {}, 1)
    return s


def main():
    p = argparse.ArgumentParser()
    p.add_argument("lib")
    p.add_argument("function")
    p.add_argument("arg")
    p.add_argument("--arch", default="x86_64", choices=["x86_64", "aarch64"])
    a = p.parse_args()
    funcs, order = load(a.lib, a.arch)
    if a.arg.startswith("ret:"):
        s = returned_reads(funcs, order, a.arch, a.arg[4:])
        for off in sorted(s.seen):
            addr, width, kind, insn = s.seen[off]
            print("%d\t%d\t%s\t%s" % (off, width, kind, insn))
        return
    key = find(funcs, order, a.function)
    if key is None:
        sys.exit("static_reads.py: no function %s in %s" % (a.function, a.lib))
    s = Scanner(funcs, order, a.arch)
    if a.arg == "new":
        size = []
        s.scan(key, {}, 0, size)
        print("size\t%s" % (size[0] if size else "?"))
    else:
        regs = X86_ARGS if a.arch == "x86_64" else A64_ARGS
        s.scan(key, {regs[int(a.arg) - 1]: 0}, 0)
    for off in sorted(s.seen):
        addr, width, kind, insn = s.seen[off]
        print("%d\t%d\t%s\t%s" % (off, width, kind, insn))


if __name__ == "__main__":
    main()
