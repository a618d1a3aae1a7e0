// The probe of the chosen interpreter: started once in isolated mode with a
// small program that prints its home, version, site folders and bytecode
// magic, and checked to be the version this engine embeds.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "qv-py/run/runtime/python_runtime.h"
#include "qv-sys/cancel.h"

namespace qv::runtime {

inline constexpr const char* kProbeProgram =
    "import importlib.util, json, site, sys; print(json.dumps({'home': sys.base_prefix, 'version': '%d.%d' % "
    "sys.version_info[:2], 'site_dirs': site.getsitepackages(), 'pyc_magic': list(importlib.util.MAGIC_NUMBER)}))";

// The error is the text after "Python runtime unavailable: "; a cancelled
// probe is killed and answers "cancelled".
std::expected<PythonRuntime, std::string> probe_runtime(const std::filesystem::path& executable,
                                                        const sys::CancelToken& token);

// Reads the probe's answer: an object of the four members (others ignored) or
// an array of the four values in order.
std::expected<PythonRuntime, std::string> read_probe(const std::filesystem::path& executable, std::string_view text);

}  // namespace qv::runtime
