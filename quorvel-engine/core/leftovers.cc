/*
 * Picks the folders where engines that have ended may have left files, has the rundir and chain
 * helpers sweep them, and reports each removed path through diag.
 */
#include "quorvel-engine/core/leftovers.h"

#include <string>
#include <vector>

#include "quorvel-engine/core/diag.h"
#include "qv-journal/journal/journal.h"
#include "qv-journal/store/chain_files.h"
#include "qv-py/run/rundir/stale_run_dirs.h"
#include "qv-sys/os.h"
#include "qv-sys/user_dirs.h"

namespace qv::leftovers {
namespace {

namespace fs = std::filesystem;

void say_removed(const std::vector<fs::path>& removed) {
  for (const fs::path& path : removed) diag("removed " + path.string() + ", left by an engine that no longer runs");
}

}  // namespace

// The run base is found two levels above the base folder: /home/u/a/b leads to
// /home/u/.cache/quorvel/run. When those two steps leave an empty path that sweep is skipped,
// since the run base would then be relative to the working folder.
void sweep_at_start(const std::optional<fs::path>& anchors_dir) {
  say_removed(rundir::sweep_dead_engines_run_dirs(sys::os().temp_folder(), {"quorvel-run"}));
  // The per-user run base below the home that holds the research folder;
  // nothing is made here when it is missing.
  if (auto base = anchor::base_dir(); base && !base->parent_path().parent_path().empty())
    say_removed(rundir::sweep_dead_engines_run_dirs(base->parent_path().parent_path() / ".cache/quorvel/run",
                                                    {"run", "probe", "modules", "audit", "check"}));
  if (anchors_dir) say_removed(chain::sweep_dead_writers_temps(*anchors_dir));
}

void sweep_project(const fs::path& root) {
  // The Journal made here only supplies the path of its returns folder.
  say_removed(chain::sweep_dead_writers_temps(Journal(root).returns_folder()));
}

}  // namespace qv::leftovers
