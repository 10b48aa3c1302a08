#!/usr/bin/python3
"""Builds and checks the layout table of one sherpa-onnx release (see README.md).

    layout.py [--candidate TSV] [--header H] RELEASE FOLDER...

FOLDERs are unpacked npm packages of RELEASE (each holding package.json):
sherpa-onnx-linux-x64, sherpa-onnx-linux-arm64, sherpa-onnx (WebAssembly),
sherpa-onnx-node. Prints the table on stdout; exits 1 when the machine code of
a library disagrees with it (the disagreements are listed as `# MISMATCH` lines
and on stderr).
"""

import argparse
import difflib
import glob
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import static_reads  # noqa: E402

ROOTS = [
    "SherpaOnnxOnlineRecognizerConfig", "SherpaOnnxOfflineRecognizerConfig",
    "SherpaOnnxOfflineTtsConfig", "SherpaOnnxGenerationConfig",
    "SherpaOnnxOfflineRecognizerResult", "SherpaOnnxGeneratedAudio",
]
CREATE = {
    "SherpaOnnxOnlineRecognizerConfig": "SherpaOnnxCreateOnlineRecognizer",
    "SherpaOnnxOfflineRecognizerConfig": "SherpaOnnxCreateOfflineRecognizer",
    "SherpaOnnxOfflineTtsConfig": "SherpaOnnxCreateOfflineTts",
}
PACKAGES = {
    "sherpa-onnx-linux-x64": "x86_64", "sherpa-onnx-linux-arm64": "aarch64",
    "sherpa-onnx": "wasm", "sherpa-onnx-node": "node",
}
SCALAR = {"pointer": (8, 8), "int32": (4, 4), "float": (4, 4)}


def cache_dir():
    return os.environ.get("VOICE_CACHE_DIR") or os.path.join(os.path.expanduser("~"), ".cache", "voice-native")


# ---- record definitions: {record: [(member, type)]}, plus an order ----

def parse_header(path):
    text = open(path).read()
    defs, order = {}, []
    for m in re.finditer(r"typedef struct (\w+) \{(.*?)\} \1;", text, re.S):
        members = []
        for line in m.group(2).split(";"):
            line = re.sub(r"//.*", "", line).strip()
            if not line:
                continue
            name = re.findall(r"(\w+)\s*$", line)[0]
            decl = line[: -len(name)].strip()
            if "*" in decl:
                t = "pointer"
            elif decl == "int32_t":
                t = "int32"
            elif decl == "float":
                t = "float"
            else:
                t = decl.replace("struct ", "").strip()
            members.append((name, t))
        defs[m.group(1)] = members
        order.append(m.group(1))
    return defs, order


def parse_table(path):
    defs, order = {}, []
    for line in open(path):
        if line.startswith("#") or not line.strip():
            continue
        rec, member, _off, _size, t = line.rstrip("\n").split("\t")
        if rec not in defs:
            defs[rec] = []
            order.append(rec)
        if member != "-":
            defs[rec].append((member, t))
    return defs, order


def layout(defs, rec, memo=None):
    """LP64 layout: (size, align, [(member, offset, size, type)])."""
    memo = {} if memo is None else memo
    if rec in memo:
        return memo[rec]
    off, align, rows = 0, 1, []
    for name, t in defs[rec]:
        if t in SCALAR:
            size, al = SCALAR[t]
        else:
            size, al, _ = layout(defs, t, memo)
        off = (off + al - 1) // al * al
        rows.append((name, off, size, t))
        off += size
        align = max(align, al)
    size = (off + align - 1) // align * align
    memo[rec] = (size, align, rows)
    return memo[rec]


def leaves(defs, rec, base=0, prefix=""):
    out = {}
    for name, off, size, t in layout(defs, rec)[2]:
        if t in SCALAR:
            out[base + off] = (prefix + name, size, t)
        else:
            out.update(leaves(defs, t, base + off, prefix + name + "."))
    return out


def records_of(defs, root, acc=None):
    acc = [] if acc is None else acc
    for _, t in defs[root]:
        if t not in SCALAR and t not in acc:
            records_of(defs, t, acc)
    if root not in acc:
        acc.append(root)
    return acc


# ---- evidence from the WebAssembly package ----

def wasm_records(folder, base_defs):
    out = subprocess.run(["node", os.path.join(HERE, "wasm_layout.js"), folder],
                         check=True, capture_output=True, text=True).stdout
    data = json.loads(out)
    by_lower = {r.lower(): r for r in base_defs}
    defs, notes = {}, {}

    def convert(w):
        rec = by_lower.get((w["record"] or "").lower(), w["record"])
        kinds = []
        for m in w["members"]:
            if "members" in m:
                kinds.append(convert(m))
            else:
                kinds.append(m["kind"])
        base = base_defs.get(rec, [])
        base_types = [t for _, t in base]
        if kinds == base_types:
            defs[rec] = list(base)
        else:
            sm = difflib.SequenceMatcher(a=base_types, b=kinds, autojunk=False)
            members, new = [], 0
            for op, a0, a1, b0, b1 in sm.get_opcodes():
                if op == "equal":
                    members += base[a0:a1]
                else:
                    for j in range(b0, b1):
                        new += 1
                        members.append(("new_%d" % new, kinds[j]))
            defs[rec] = members
            notes[rec] = "wasm order/kinds differ from the names' source: %s -> %s" % (base_types, kinds)
        return rec

    roots = [convert(w) for w in data.values()]
    return defs, roots, notes


# ---- evidence from machine code ----

def build_tracer(tmp):
    src = os.path.join(HERE, "trace_reads.c")
    exe = os.path.join(tmp, "trace_reads")
    cc = shutil.which("cc") or shutil.which("gcc") or shutil.which("clang")
    if not cc:
        return None
    subprocess.run([cc, "-O1", "-o", exe, src, "-ldl"], check=True)
    return exe


def dynamic_reads(tracer, lib, function):
    out = subprocess.run([tracer, lib, function], check=True, capture_output=True, text=True).stdout
    reads = {}
    ips = {}
    for line in out.splitlines():
        off, ip = line.split()
        reads.setdefault(int(off), int(ip, 16))
    for ip in set(reads.values()):
        text = subprocess.run(["objdump", "-d", "-M", "intel", "--no-show-raw-insn",
                               "--start-address=%#x" % ip, "--stop-address=%#x" % (ip + 16), lib],
                              check=True, capture_output=True, text=True).stdout
        for line in text.splitlines():
            m = re.match(r"\s*([0-9a-f]+):\s+(.*)$", line)
            if m and int(m.group(1), 16) == ip:
                ips[ip] = re.sub(r"\s+", " ", m.group(2)).split(" #")[0].strip()
                break
    return {off: static_reads.x86_kind(ips.get(ip, "?")) for off, ip in reads.items()}


def static_scan(funcs, order, arch, function, arg):
    key = static_reads.find(funcs, order, function)
    if key is None:
        return None, None
    s = static_reads.Scanner(funcs, order, arch)
    size = []
    if arg == "new":
        s.scan(key, {}, 0, size)
    else:
        regs = static_reads.X86_ARGS if arch == "x86_64" else static_reads.A64_ARGS
        s.scan(key, {regs[arg - 1]: 0}, 0)
    return {off: (v[1], v[2]) for off, v in s.seen.items()}, (size[0] if size else None)


def sized_delete(funcs, order, arch, function):
    key = static_reads.find(funcs, order, function)
    if key is None:
        return None
    last = None
    for _, insn in funcs[key]:
        m = re.match(r"mov (?:esi,0x([0-9a-f]+)|[wx]1, #(0x[0-9a-f]+|\d+))$", insn)
        if m:
            last = int(m.group(1), 16) if m.group(1) else int(m.group(2), 0)
        if "operator delete(void*, unsigned long)" in insn:
            return last
    return None


def check(defs, rec, reads, what):
    """Problems of `reads` ({offset: (width, kind)}) against the layout of rec."""
    size = layout(defs, rec)[0]
    lv = leaves(defs, rec)
    problems = []
    for off in sorted(reads):
        width, kind = reads[off]
        if off >= size or off < 0:
            problems.append("%s reads %s %d bytes at %d, past the record's end (%d)" % (what, kind, width, off, size))
            continue
        if off not in lv:
            problems.append("%s reads %s %d bytes at %d, inside no member start" % (what, kind, width, off))
            continue
        name, msize, mtype = lv[off]
        if kind == "copy":
            if off + width > size:
                problems.append("%s copies %d bytes at %d past the end" % (what, width, off))
            continue
        if width > msize and kind in ("pointer", "int32") and off + width <= size and \
                not any(off < o < off + width for o in lv):
            continue  # the member and the padding after it, in one access
        if width != msize or not (kind == mtype or (kind == "int32" and mtype == "float")):
            problems.append("%s reads %s %d bytes at %d, where %s is %s (%d)" % (what, kind, width, off, name, mtype, msize))
    read_offsets = set()
    for off, (width, kind) in reads.items():
        read_offsets.update(o for o in lv if off <= o < off + max(width, 1))
    unread = [lv[o][0] for o in sorted(lv) if o not in read_offsets]
    return problems, unread


def sha1(path):
    h = hashlib.sha1()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def newest_table_before(release):
    def key(v):
        return tuple(int(x) for x in re.findall(r"\d+", v))
    tables = glob.glob(os.path.join(HERE, "..", "..", "workers", "sherpa_onnx_layouts", "*.tsv"))
    older = []
    for t in tables:
        v = os.path.basename(t).split("-")[0].replace(".tsv", "")
        if key(v) < key(release) and all(r in parse_table(t)[0] for r in ROOTS):
            older.append((key(v), t))
    return max(older)[1] if older else None


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--candidate", help="table whose layout is checked when there is no WebAssembly package")
    p.add_argument("--header", default=os.path.join(HERE, "..", "..", "workers", "sherpa_onnx_c_api.h"))
    p.add_argument("release")
    p.add_argument("folders", nargs="+")
    a = p.parse_args()

    found = {}
    for f in a.folders:
        pj = json.load(open(os.path.join(f, "package.json")))
        kind = PACKAGES.get(pj.get("name"))
        if kind is None:
            sys.exit("layout.py: %s is no sherpa-onnx npm package" % f)
        if pj.get("version") != a.release:
            sys.exit("layout.py: %s is %s@%s, not %s" % (f, pj["name"], pj.get("version"), a.release))
        found[kind] = (f, pj["name"])

    base_defs, base_order = parse_header(a.header)
    cand_path = a.candidate or newest_table_before(a.release)
    if cand_path:
        cand_defs, cand_order = parse_table(cand_path)
    else:
        cand_defs, cand_order = base_defs, base_order
    names_defs = dict(base_defs)
    names_defs.update(cand_defs)

    defs = dict(cand_defs)
    evidence = {}
    notes = {}
    wasm_covered = set()
    if "wasm" in found:
        wdefs, wroots, wnotes = wasm_records(found["wasm"][0], names_defs)
        for r in wroots:
            wasm_covered.update(records_of(wdefs, r))
        defs.update(wdefs)
        notes.update(wnotes)
    for root in ROOTS:
        if root not in defs:
            sys.exit("layout.py: no layout for %s (give --candidate)" % root)

    problems_all = []
    arches = [x for x in ("x86_64", "aarch64") if x in found]
    mc = {root: [] for root in ROOTS}
    unread = {}
    tmp = tempfile.mkdtemp()
    try:
        tracer = build_tracer(tmp) if "x86_64" in found and os.uname().machine == "x86_64" else None
        for arch in arches:
            lib = os.path.join(found[arch][0], "libsherpa-onnx-c-api.so")
            funcs, order = static_reads.load(lib, arch)
            for root in ROOTS:
                reads, how = {}, []
                if root in CREATE:
                    st, _ = static_scan(funcs, order, arch, CREATE[root], 1)
                    reads.update(st or {})
                    how.append("%s static" % arch)
                    if arch == "x86_64" and tracer:
                        dyn = dynamic_reads(tracer, lib, CREATE[root])
                        miss = sorted(set(dyn) - set(st or {}))
                        reads.update(dyn)
                        how[-1] = "%s trace+static" % arch
                        if miss:
                            notes.setdefault(root, "")
                            notes[root] += " %s: traced reads the static scan missed: %s." % (arch, miss)
                elif root == "SherpaOnnxGenerationConfig":
                    st, _ = static_scan(funcs, order, arch, "SherpaOnnxOfflineTtsGenerateWithConfig", 3)
                    reads.update(st or {})
                    how.append("%s static" % arch)
                elif root == "SherpaOnnxOfflineRecognizerResult":
                    st, size = static_scan(funcs, order, arch, "SherpaOnnxGetOfflineStreamResult", "new")
                    rd, _ = static_scan(funcs, order, arch, "SherpaOnnxDestroyOfflineRecognizerResult", 1)
                    reads.update(st or {})
                    reads.update(rd or {})
                    dsize = sized_delete(funcs, order, arch, "SherpaOnnxDestroyOfflineRecognizerResult")
                    how.append("%s static (new %s, delete %s)" % (arch, size, dsize))
                    for s_ in (size, dsize):
                        if s_ is not None and s_ != layout(defs, root)[0]:
                            problems_all.append("%s: %s allocated/freed as %d bytes, table says %d" % (arch, root, s_, layout(defs, root)[0]))
                elif root == "SherpaOnnxGeneratedAudio":
                    rd, _ = static_scan(funcs, order, arch, "SherpaOnnxDestroyOfflineTtsGeneratedAudio", 1)
                    reads.update(rd or {})
                    addon = os.path.join(found[arch][0], "sherpa-onnx.node")
                    if os.path.exists(addon):
                        afuncs, aorder = static_reads.load(addon, arch)
                        sc = static_reads.returned_reads(afuncs, aorder, arch, "SherpaOnnxOfflineTtsGenerateWithConfig")
                        reads.update({off: (v[1], v[2]) for off, v in sc.seen.items()})
                        how.append("%s sherpa-onnx.node reads of what GenerateWithConfig returns" % arch)
                    dsize = sized_delete(funcs, order, arch, "SherpaOnnxDestroyOfflineTtsGeneratedAudio")
                    how.append("%s static (delete %s)" % (arch, dsize))
                    if dsize is not None and dsize != layout(defs, root)[0]:
                        problems_all.append("%s: %s freed as %d bytes, table says %d" % (arch, root, dsize, layout(defs, root)[0]))
                probs, un = check(defs, root, reads, "%s %s" % (arch, root))
                problems_all += probs
                mc[root] += how
                unread.setdefault(root, {})[arch] = un
                if not reads:
                    problems_all.append("%s: no machine-code evidence for %s" % (arch, root))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)

    # Output, records in the names' order, new records before their first user.
    order = [r for r in base_order if r in defs]
    for r in defs:
        if r not in order:
            users = [i for i, u in enumerate(order) if any(t == r for _, t in defs[u])]
            order.insert(min(users) if users else len(order), r)
    needed = set()
    for root in ROOTS:
        needed.update(records_of(defs, root))
    order = [r for r in order if r in needed]

    print("# sherpa-onnx %s" % a.release)
    print("# arches: %s" % " ".join(arches))
    tdir = os.path.join(cache_dir(), "sherpa-onnx", "tarballs")
    for kind in ("x86_64", "aarch64", "wasm", "node"):
        if kind in found:
            name = found[kind][1]
            tgz = os.path.join(tdir, "%s-%s.tgz" % (name, a.release))
            digest = sha1(tgz) if os.path.exists(tgz) else "(tarball not in the cache folder)"
            print("# npm %s@%s sha1 %s" % (name, a.release, digest))
    cand_name = os.path.basename(cand_path) if cand_path else os.path.basename(a.header)
    if cand_path:
        for line in open(cand_path):
            if line.startswith("# candidate:"):
                cand_name = line[len("# candidate:"):].strip()
    absent = [n for n, k in PACKAGES.items() if k not in found]
    if absent:
        print("# not on npm for this release (or not given): %s" % " ".join("%s@%s" % (n, a.release) for n in absent))
    for root in ROOTS:
        if root in wasm_covered:
            src = ("wasm JS reads of the returned record" if root == "SherpaOnnxGeneratedAudio"
                   else "wasm JS writes") + " (order and kinds of each member) -> LP64"
        else:
            src = "layout of %s (no wasm record)" % cand_name
        verdict = "agrees with " if not problems_all else "checked against "
        print("# evidence %s and the records in it: %s; %s%s" % (root, src, verdict, ", ".join(mc[root])))
        if root in wasm_covered:
            certainty = "wasm and machine code agree"
        else:
            certainty = "machine code only, every access lands on a member with its width and kind"
            if root in ("SherpaOnnxOfflineRecognizerResult", "SherpaOnnxGeneratedAudio"):
                certainty += "; size from operator new/delete"
        print("#   certainty: %s" % certainty)
        for arch, un in sorted(unread.get(root, {}).items()):
            if un:
                print("#   %s never accesses: %s" % (arch, " ".join(un)))
        if root in notes:
            print("#   note: %s" % notes[root].strip())
    new = []
    for rec in order:
        known = dict(base_defs.get(rec, []))
        new += [(rec, n) for n, _ in defs[rec] if n not in known]
    if new:
        texts = ""
        if "node" in found:
            nf = found["node"][0]
            for fn in ("types.js", "sherpa-onnx.node"):
                if os.path.exists(os.path.join(nf, fn)):
                    texts += open(os.path.join(nf, fn), "rb").read().decode("latin-1")
        if "x86_64" in found:
            addon = os.path.join(found["x86_64"][0], "sherpa-onnx.node")
            if os.path.exists(addon):
                texts += open(addon, "rb").read().decode("latin-1")
        def camel(n):
            head, *rest = n.split("_")
            return head + "".join(w[:1].upper() + w[1:] for w in rest)
        seen_js = [r + "." + n for r, n in new if re.search(r"\b%s\b" % camel(n), texts)]
        unseen = [r + "." + n for r, n in new if not re.search(r"\b%s\b" % camel(n), texts)]
        print("# members new against %s:" % os.path.basename(a.header))
        if seen_js:
            print("#   named by a JS property of sherpa-onnx-node (types.js / addon): %s" % " ".join(seen_js))
        if unseen:
            print("#   no JS property of sherpa-onnx-node; named from the library's messages and public uses of the C API: %s" % " ".join(unseen))
    for pr in problems_all:
        print("# MISMATCH %s" % pr)
        print("layout.py: %s" % pr, file=sys.stderr)
    for rec in order:
        size, _, rows = layout(defs, rec)
        print("%s\t-\t0\t%d\trecord" % (rec, size))
        for name, off, msize, t in rows:
            print("%s\t%s\t%d\t%d\t%s" % (rec, name, off, msize, t))
    return 1 if problems_all else 0


if __name__ == "__main__":
    sys.exit(main())
