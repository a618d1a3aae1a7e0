// run — the whole of quorvel-mcp: its own folder (the engine lies beside its
// real path), the session token, the protocol session on standard input and
// output, and the engine child's end. The result is the exit status: 0 after
// a session that initialised, 1 when the program cannot find its folder or
// the client did not initialise.
#pragma once

namespace qv::mcp {

int run();

}  // namespace qv::mcp
