// Path resolution that never leaves its starting folder. The kernel's openat2
// (RESOLVE_BENEATH) does it where it can; elsewhere a step-by-step O_NOFOLLOW
// walk gives the same answers: EXDEV for a path that climbs out or an absolute
// link, ELOOP for a link that may not be followed.
#pragma once

#include <sys/stat.h>

#include <expected>
#include <string_view>

#include "qv-py/fs/beneath_error.h"
#include "qv-sys/fd.h"

namespace qv::beneath {

// Opens `rel` beneath the folder `dir` with `flags` (O_CLOEXEC is added).
// follow: links on the way (the last included) are expanded while they stay
// beneath `dir`; otherwise any link fails with ELOOP (with O_PATH|O_NOFOLLOW a
// final link opens as itself).
std::expected<sys::Fd, SysError> open_beneath(int dir, std::string_view rel, int flags, mode_t mode, bool follow);

// The metadata of `rel` beneath `dir`, with the final link followed or not.
std::expected<struct stat, SysError> stat_beneath(int dir, std::string_view rel, bool follow);

// Makes every resolution use the step-by-step walk, as on a kernel without
// openat2; for tests of that path.
void force_component_walk(bool on);

// A duplicate at 3 or above, close-on-exec.
std::expected<sys::Fd, SysError> dup_fd(int fd);

}  // namespace qv::beneath
