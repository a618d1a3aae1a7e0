// The recording audit hook (the tripwire). It never refuses an event: it
// signs a hit line for each event that reaches past what a run needs and that
// user code is to blame for. Refusing is the code gate's job.
#pragma once

#include <Python.h>

#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "qv-py/protocol/audit/signing.h"
#include "qv-py/worker/audit/sink.h"

namespace qv::audit {

struct State {
  Key key;
  std::string tag;  // 64 hex digits; the bootstrap is compiled as "<quorvel-bootstrap:" + tag + ">"
  std::vector<std::string> site_dirs;
  std::string code_dir;  // resolved: the module copy folder when sandboxed, else the project root
  std::optional<std::string> run_folder;
  std::optional<std::string> pycache;
  std::thread::id main_thread;
  Sink* sink = nullptr;  // owned by the state, lives for the process
};

struct Settings {
  Key key;
  std::string tag;
  std::vector<std::string> site_dirs;
  std::string code_dir;                   // resolved by install
  std::optional<std::string> run_folder;  // resolved by install
  std::optional<std::string> pycache;     // resolved by install
  int fd = -1;                            // the audit pipe's write end
};

// Stores the state (once per process) and registers the hook; call it on the
// worker's main thread before the interpreter exists. Marks the descriptor
// close-on-exec. False for a descriptor below 0, when a state was already
// stored, or when the registration failed: the run goes on unwatched.
bool install(Settings settings);

// The stored state, or null.
const State* state();

// 64 lowercase hex digits from 256 random bits.
std::string make_tag();

// The file name of the bootstrap module's code for this run's tag.
std::string bootstrap_file_name();

// The seal line, written after user code has ended. No-op without a state.
void seal();

// Events are looked at only from the bootstrap's set-up on: before it the
// interpreter is still starting (site.py even moves sys.prefix to the venv),
// no user code has run, and a policy built then would miss the runtime.
void start_watching();
bool watching();

// Per-thread re-entry flag; set around the bootstrap's own look-ups too.
bool in_hook();
void set_in_hook(bool value);

// The registered hook itself.
int hook(const char* event, PyObject* args, void* user_data);

// Classifies, checks, attributes and records one event.
void on_event(std::string_view event, PyObject* args);

}  // namespace qv::audit
