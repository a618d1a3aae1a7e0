/*
 * Describes the account the process runs as, from the system's user and group entries; without a
 * user entry only the ids from getuid and getgid are filled in.
 */
#include "qv-report/account.h"

#include <grp.h>
#include <unistd.h>

#include <vector>

#include "qv-sys/os.h"

namespace qv::report {

Account Account::current() {
  Account a;
  a.uid = getuid();
  a.gid = getgid();
  auto entry = sys::os().user_entry();
  if (!entry) return a;
  a.gid = entry->gid;
  a.home = entry->home;
  const std::string& login = entry->login;

  std::vector<char> gbuf(65536);
  group gr{};
  group* gfound = nullptr;
  // getgrgid_r also returns 0 when no such group exists, and only the null result tells.
  if (getgrgid_r(a.gid, &gr, gbuf.data(), gbuf.size(), &gfound) != 0 || !gfound) return a;
  a.group_private = true;
  for (char** m = gr.gr_mem; m && *m; ++m)
    if (login != *m) a.group_private = false;
  return a;
}

}  // namespace qv::report
