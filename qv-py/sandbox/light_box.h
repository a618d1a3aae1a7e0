// The light box: the confinement of a run without the full sandbox. It walls
// off the user's secret stores only (the keyring folder, the Secret Service's
// D-Bus socket, the kernel keyrings) and then proves it by trying each.
#pragma once

#include <filesystem>
#include <string>

namespace qv::worker {

struct LightBox {
  enum class Outcome { Passed, Failed, NotSetUp };
  Outcome outcome = Outcome::Passed;
  std::string text;  // what got through, for Failed
};

// For the real user of the process: the home folder comes from the password
// database. Applies to the whole process for good.
LightBox check_light_box();

// The same for a given home folder and D-Bus session socket.
LightBox check_light_box_in(const std::filesystem::path& home, const std::string& session_bus);

}  // namespace qv::worker
