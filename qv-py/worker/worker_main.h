// The worker: the engine started again with `--worker`. It reads one request
// line, confines itself, runs the bootstrap module in the embedded
// interpreter and writes one result file. Exit statuses: 0 (done, also for
// failures of user code, which are answers), 64 (request line unusable),
// 65 (standard input closed, from the orphan guard), 66 (result not
// written), 67 (sandbox not set up or failed its own test).
#pragma once

namespace qv::worker {

int worker_main();

}  // namespace qv::worker
