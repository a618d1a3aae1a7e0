"""The first instruction of a native file that the x86-64-v3 processor level
does not have, read from GNU objdump's disassembly of its code.

x86-64-v3 is x86-64 with SSE3 to SSE4.2, POPCNT, CMPXCHG16B, LAHF/SAHF, AVX,
AVX2, FMA, F16C, BMI1, BMI2, LZCNT, MOVBE and XSAVE: what every x86-64
processor with AVX2 has. Beyond it, and found here: every EVEX-encoded
instruction and every use of an opmask register (AVX-512, AVX10), AMX, XOP,
TBM, FMA4, SSE4a, the VEX forms of AVX-VNNI, AVX-IFMA and AVX-NE-CONVERT,
AES, PCLMULQDQ, SHA, GFNI, ADX, RDRAND/RDSEED, the newer cache and state
instructions, and any bytes objdump cannot decode. Each is named by its
feature, its address and objdump's text.

    python3 testing/qvtest/processor_level.py FILE...

prints each file's first such instruction and exits 1 when any file holds one.
"""

import re
import subprocess
import sys

# Bytes that may come before an instruction's opcode without changing its
# encoding: operand and address size, the repeat prefixes, segments, lock.
LEGACY_PREFIXES = {"66", "67", "f2", "f3", "2e", "36", "3e", "26", "64", "65", "f0"}
# Words objdump writes before a mnemonic.
MNEMONIC_PREFIXES = {"{vex}", "{vex3}", "{evex}", "lock", "rep", "repz", "repnz", "repe", "repne", "data16",
                     "addr32", "notrack", "bnd", "cs", "ds", "es", "fs", "gs", "ss", "xacquire", "xrelease"}

# Mnemonics by the feature beyond x86-64-v3 they need, matched from the start.
FEATURES_BY_MNEMONIC = [
    ("AMX", ("ldtilecfg", "sttilecfg", "tilerelease", "tilezero", "tileload", "tilestore", "tdp", "tcmm")),
    ("AVX-VNNI", ("vpdpb", "vpdpw")),
    ("AVX-IFMA", ("vpmadd52",)),
    ("AVX-NE-CONVERT", ("vbcstne", "vcvtneebf16", "vcvtneeph", "vcvtneobf16", "vcvtneoph", "vcvtneps2bf16")),
    ("AES", ("aesenc", "aesdec", "aesimc", "aeskeygenassist", "vaesenc", "vaesdec", "vaesimc",
             "vaeskeygenassist")),
    ("PCLMULQDQ", ("pclmul", "vpclmul")),
    ("SHA", ("sha1", "sha256", "vsha512")),
    ("SM3/SM4", ("vsm3", "vsm4")),
    ("GFNI", ("gf2p8", "vgf2p8")),
    ("ADX", ("adcx", "adox")),
    ("RDRAND/RDSEED", ("rdrand", "rdseed")),
    ("SSE4a", ("extrq", "insertq", "movntss", "movntsd")),
    ("cache and state instructions", ("clflushopt", "clwb", "cldemote", "xsavec", "xsaveopt", "xsaves",
                                      "xrstors", "rdpid", "movdiri", "movdir64b", "enqcmd", "serialize",
                                      "umonitor", "umwait", "tpause", "ptwrite", "wbnoinvd", "cmpccxadd")),
]
# FMA4's four-operand forms: FMA3's carry the operand order (132, 213, 231).
FMA4 = re.compile(r"vf(n?m(add|sub)|maddsub|msubadd)[ps][sd]$")
OPMASK = re.compile(r"%k[0-7]\b")
TILE = re.compile(r"%tmm[0-7]\b")
LINE = re.compile(r"^\s*([0-9a-f]+):\t((?:[0-9a-f]{2} )+)\s*\t(.*)$")


def feature_of(code, text):
    """The feature beyond x86-64-v3 that an instruction needs, or None.

    `code` is its bytes as objdump writes them ("62 f2 fd 08 7c c0"), `text`
    its mnemonic and operands."""
    if text.startswith("(bad)"):
        return "bytes objdump cannot decode"
    opcode = code.split()
    while opcode and opcode[0] in LEGACY_PREFIXES:
        opcode.pop(0)
    if opcode and opcode[0] == "62":
        return "AVX-512 (EVEX)"
    # 8f with a map of 8 or more is the XOP encoding (XOP, TBM); below that
    # it is POP.
    if len(opcode) > 1 and opcode[0] == "8f" and int(opcode[1], 16) & 0x1F >= 8:
        return "XOP or TBM"
    if OPMASK.search(text):
        return "AVX-512 (opmask)"
    if TILE.search(text):
        return "AMX"
    words = text.split()
    while words and words[0] in MNEMONIC_PREFIXES:
        words.pop(0)
    mnemonic = words[0] if words else ""
    for feature, starts in FEATURES_BY_MNEMONIC:
        if mnemonic.startswith(starts):
            return feature
    if FMA4.match(mnemonic):
        return "FMA4"
    return None


def first_beyond_v3(path):
    """(feature, address, text) of the file's first instruction beyond
    x86-64-v3, or None when it has none."""
    with subprocess.Popen(["objdump", "-d", "--insn-width=15", "-w", path],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) as proc:
        found = None
        for line in proc.stdout:
            match = LINE.match(line)
            if match is None:
                continue
            feature = feature_of(match.group(2), match.group(3))
            if feature is not None:
                found = (feature, int(match.group(1), 16), match.group(3).split("#")[0].strip())
                proc.kill()
                break
        err = proc.stderr.read()
    if found is None and proc.returncode != 0:
        raise RuntimeError("objdump could not read %s: %s" % (path, err.strip()))
    return found


def describe(path, found):
    feature, address, text = found
    return "%s: %s at 0x%x, needs %s" % (path, text, address, feature)


def main(paths):
    beyond = False
    for path in paths:
        found = first_beyond_v3(path)
        print(describe(path, found) if found else "%s: x86-64-v3" % path)
        beyond = beyond or found is not None
    return 1 if beyond else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
