// Account — the current user as the password and group databases describe
// the real user id.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace qv::report {

struct Account {
  uid_t uid = 0;
  gid_t gid = 0;
  std::optional<std::string> home;  // absent when the user record cannot be read
  // The primary group exists and lists no member but the user's own login.
  bool group_private = false;

  // Never fails: a missing record leaves `home` absent and `group_private` false.
  static Account current();
};

}  // namespace qv::report
