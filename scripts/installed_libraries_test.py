"""The native files that scripts/setup.sh installs for our programs outside
the Python wheels (the speech recogniser's folder, the npm packages the tests
run) hold no instruction beyond x86-64-v3, so that they run on every x86-64
processor with AVX2: read from a disassembly of each (qvtest.processor_level).

A file may be exempt only by its exact content, where it is shown to choose
its code by the processor it finds when it runs, and its baseline is v3 or
lower: onnxruntime, whose CPU kernels come in AVX-512, AVX-VNNI, AMX and
AVX-NE-CONVERT forms beside their AVX2 ones."""

import hashlib
import os
import subprocess
import sys
import tempfile
import unittest

from qvtest import processor_level

BUILD_DIR = os.environ.get("QV_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "build"))
SOURCE_DIR = os.environ.get("QV_SOURCE_DIR", os.path.join(os.path.dirname(__file__), ".."))
RECOGNISER = os.path.join(BUILD_DIR, "speech-recogniser")
INSTALLED = [RECOGNISER, os.path.join(SOURCE_DIR, "qv-sentinel", "oracle", "node_modules"),
             os.path.join(SOURCE_DIR, "quorvel-mcp", "mcp", "sdk_ts", "node_modules")]

# sha256 -> (file name, why it may hold instructions beyond x86-64-v3).
EXEMPT = {
    "18624ce60bd5d6e7c586d7fc1e96bf4c2774178ee000aea36e6af99fd6431cce": (
        "libonnxruntime-13ab8084.so.1",
        "onnxruntime 1.23.2 of moonshine-voice 0.1.5: its kernels (MLAS) pick their AVX-512, AVX-VNNI, AMX, "
        "AVX-NE-CONVERT and WAITPKG forms by cpuid as the library starts, its AVX2 ones otherwise; the "
        "speech test transcribes with it on an AVX2 processor without AVX-512"),
}


def is_elf(path):
    with open(path, "rb") as f:
        return f.read(4) == b"\x7fELF"


def native_files(folders):
    for folder in folders:
        for root, _, names in os.walk(folder):
            for name in sorted(names):
                path = os.path.join(root, name)
                if os.path.isfile(path) and not os.path.islink(path) and is_elf(path):
                    yield path


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def assemble(folder, name, lines, shared=False):
    """An object file (or a shared library) of the given instructions."""
    source = os.path.join(folder, name + ".s")
    with open(source, "w") as f:
        f.write(".text\n.globl entry\nentry:\n" + "\n".join(lines) + "\nret\n")
    out = os.path.join(folder, name + (".so" if shared else ".o"))
    command = ["cc", "-shared", "-nostdlib", "-o", out, source] if shared else ["as", "--64", "-o", out, source]
    subprocess.run(command, check=True, capture_output=True)
    return out


class InstalledLibrariesTest(unittest.TestCase):
    def test_installed_native_files_are_x86_64_v3(self):
        files = list(native_files(INSTALLED))
        self.assertIn(os.path.join(RECOGNISER, "libmoonshine.so"), files)
        beyond = []
        for path in files:
            found = processor_level.first_beyond_v3(path)
            if found is None:
                continue
            exempt = EXEMPT.get(sha256(path))
            if exempt is not None and exempt[0] == os.path.basename(path):
                print("exempt: %s (%s)" % (processor_level.describe(path, found), exempt[1]), file=sys.stderr)
                continue
            beyond.append(processor_level.describe(path, found))
        self.assertEqual(beyond, [])

    def test_each_feature_beyond_v3_is_found(self):
        cases = [
            ("vpbroadcastq %rax,%xmm0", "AVX-512 (EVEX)"),  # EVEX on xmm registers only
            ("vaddps %zmm1,%zmm2,%zmm3", "AVX-512 (EVEX)"),
            ("addr32 vmovdqu8 (%eax),%ymm5", "AVX-512 (EVEX)"),  # behind a legacy prefix
            ("kmovw %eax,%k1", "AVX-512 (opmask)"),  # VEX-encoded
            ("tdpbssd %tmm1,%tmm2,%tmm3", "AMX"),
            ("ldtilecfg (%rax)", "AMX"),
            ("{vex} vpdpbusd %ymm1,%ymm2,%ymm3", "AVX-VNNI"),
            ("vpdpbssd %ymm1,%ymm2,%ymm3", "AVX-VNNI"),
            ("{vex} vpmadd52luq %ymm1,%ymm2,%ymm3", "AVX-IFMA"),
            ("vcvtneeph2ps (%rdi),%ymm0", "AVX-NE-CONVERT"),
            ("aesenc %xmm1,%xmm2", "AES"),
            ("vaesenc %ymm1,%ymm2,%ymm3", "AES"),
            ("pclmulqdq $0,%xmm1,%xmm2", "PCLMULQDQ"),
            ("vpclmulqdq $0x11,%ymm1,%ymm2,%ymm3", "PCLMULQDQ"),
            ("sha256rnds2 %xmm1,%xmm2", "SHA"),
            ("gf2p8affineqb $0,%xmm1,%xmm2", "GFNI"),
            ("adox %rax,%rbx", "ADX"),
            ("rdseed %eax", "RDRAND/RDSEED"),
            ("vpcmov %xmm1,%xmm2,%xmm3,%xmm4", "XOP or TBM"),
            ("blcfill %eax,%ebx", "XOP or TBM"),
            ("vfmaddps %xmm1,%xmm2,%xmm3,%xmm4", "FMA4"),
            ("extrq $1,$2,%xmm1", "SSE4a"),
            ("tpause %ecx", "cache and state instructions"),
            ("xsavec (%rax)", "cache and state instructions"),
            (".byte 0x0f,0x04", "bytes objdump cannot decode"),
        ]
        # What x86-64-v3 has, some of it close to the above in its encoding.
        within = ["vfmadd231ps %ymm1,%ymm2,%ymm3", "vpbroadcastq %xmm0,%ymm1", "vpgatherdd %ymm0,(%rax,%ymm1,4),%ymm2",
                  "vcvtph2ps %xmm0,%ymm1", "shlx %rax,%rbx,%rcx", "andn %rax,%rbx,%rcx", "lzcnt %rax,%rbx",
                  "movbe (%rax),%rbx", "popcnt %rax,%rbx", "crc32q %rax,%rbx", "pshufb %xmm1,%xmm2",
                  "pop %rax", "popq (%rax)", "lock cmpxchg16b (%rax)", "xgetbv", "cpuid", "vzeroupper"]
        with tempfile.TemporaryDirectory() as tmp:
            for i, (instruction, feature) in enumerate(cases):
                with self.subTest(instruction=instruction):
                    found = processor_level.first_beyond_v3(assemble(tmp, "case%d" % i, within + [instruction]))
                    self.assertIsNotNone(found)
                    self.assertEqual(found[0], feature)
            self.assertIsNone(processor_level.first_beyond_v3(assemble(tmp, "within", within)))

    def test_the_check_names_the_file_and_its_first_instruction_beyond_v3(self):
        with tempfile.TemporaryDirectory() as tmp:
            beyond = assemble(tmp, "libbeyond", ["vpaddd %ymm1,%ymm2,%ymm3", "vpbroadcastq %rax,%xmm0",
                                                 "kmovw %eax,%k1"], shared=True)
            within = assemble(tmp, "libwithin", ["vpaddd %ymm1,%ymm2,%ymm3"], shared=True)
            script = processor_level.__file__
            proc = subprocess.run([sys.executable, script, within, beyond], capture_output=True, text=True)
            self.assertEqual(proc.returncode, 1, proc)
            lines = proc.stdout.splitlines()
            self.assertEqual(lines[0], within + ": x86-64-v3")
            self.assertRegex(lines[1], "^" + beyond + r": vpbroadcastq %rax,%xmm0 at 0x[0-9a-f]+, needs AVX-512 \(EVEX\)$")
            proc = subprocess.run([sys.executable, script, within], capture_output=True, text=True)
            self.assertEqual((proc.returncode, proc.stdout), (0, within + ": x86-64-v3\n"))
            os.remove(within)
            with self.assertRaises(RuntimeError):
                processor_level.first_beyond_v3(within)


if __name__ == "__main__":
    unittest.main()
