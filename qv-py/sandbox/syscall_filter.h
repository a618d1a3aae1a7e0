// seccomp-bpf filters of the worker, built with libseccomp. Everything not
// named is allowed (Landlock fences files); a named call fails with EPERM.
#pragma once

#include <expected>
#include <string>

namespace qv::sandbox {

// The full sandbox: sockets of every family, System V IPC, new processes
// (threads stay allowed), exec, ptrace, process_vm_*, the kernel keyrings,
// performance counters, BPF, mounts, namespaces and io_uring (which would
// run socket calls past this filter).
std::expected<void, std::string> install_worker_filter();

// Builds the full sandbox's program ahead, so that every process forked from
// this one loads it as built instead of building it again; the program is
// the same either way. A failure is left to install_worker_filter, which
// builds again and says why.
void prepare_worker_filter();

// The light box of a run without the full sandbox: the kernel keyrings and
// unix sockets (the Secret Service's D-Bus socket among them).
std::expected<void, std::string> install_light_box_filter();

}  // namespace qv::sandbox
