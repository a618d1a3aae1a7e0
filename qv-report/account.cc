#include "qv-report/account.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace qv::report {

Account Account::current() {
  Account a;
  a.uid = getuid();
  a.gid = getgid();
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(a.uid, &pw, buf.data(), buf.size(), &found) != 0 || !found) return a;
  a.gid = pw.pw_gid;
  if (pw.pw_dir) a.home = pw.pw_dir;
  const std::string login = pw.pw_name ? pw.pw_name : "";

  std::vector<char> gbuf(65536);
  group gr{};
  group* gfound = nullptr;
  if (getgrgid_r(a.gid, &gr, gbuf.data(), gbuf.size(), &gfound) != 0 || !gfound) return a;
  a.group_private = true;
  for (char** m = gr.gr_mem; m && *m; ++m)
    if (login != *m) a.group_private = false;
  return a;
}

}  // namespace qv::report
