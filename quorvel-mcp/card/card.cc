/*
 * Turns a run into a result card in steps that can each give up. attach asks the engine for the
 * page, attach_page saves it and adds the card member to the view, and lead_next puts a request to
 * show that card into the next hint. A failed step only means that the member is not added. Since
 * lead_next looks for that member, it has to run after the attach step, and since the card's title
 * comes from the view's verdict, the verdict has to be set before it.
 */
#include "quorvel-mcp/card/card.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "qv-sys/fd.h"
#include "qv-sys/os.h"
#include "qv-sys/utf8.h"
#include "quorvel-mcp/core/values.h"
#include "quorvel-mcp/gateway/lab.h"

namespace qv::mcp::card {
namespace {

bool is_link(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string verdict_text_of(const json::Object& view) {
  if (const auto* verdict = view.find("verdict")) {
    if (const auto* text = verdict->find("text"); text && text->is_string()) return text->as_string();
  }
  return "Not validated";
}

// The saved page's path, or nothing.
std::optional<std::string> save(const std::string& root, std::string_view run_id, std::string_view page) {
  // The id becomes part of two file names, so a value such as "../x" must stop here, before any
  // folder is made.
  if (!config::is_id(run_id)) return std::nullopt;
  const std::filesystem::path state = std::filesystem::path(root) / ".quorvel";
  const std::filesystem::path cards = state / "cards";
  // Creating folders and opening files would follow a link at either level and put the page
  // outside the project; O_NOFOLLOW below covers only the last part of the path.
  if (is_link(state) || is_link(cards)) return std::nullopt;
  std::error_code ec;
  std::filesystem::create_directories(cards, ec);
  if (ec) return std::nullopt;
  const auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(sys::os().wall_clock().time_since_epoch()).count();
  // The temporary file sits beside its target so that the rename stays within one file system.
  // Process id and time keep two writers of the same run apart, and O_EXCL refuses a name already
  // taken.
  const std::filesystem::path temp = cards / fmt::format(".{}.{}.{}.tmp", run_id, ::getpid(), nanos);
  sys::Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!fd) return std::nullopt;
  const std::filesystem::path target = cards / (std::string(run_id) + ".html");
  // Synced and the folder too, so that a card the reply names survives a crash.
  if (!sys::atomic_replace(std::move(fd), temp, target, page)) return std::nullopt;
  return sys::lossy_utf8(target.string(), sys::Replace::maximal_prefix);
}

}  // namespace

std::optional<std::string> render(Lab& lab, const std::string& root, std::string_view run_id) {
  auto reply = lab.engine("card.render", json::Object{{"root", root}, {"run_id", run_id}}, nullptr);
  if (!reply) return std::nullopt;
  const auto* html = reply->find("html");
  if (!html || !html->is_string()) return std::nullopt;
  return html->as_string();
}

void attach(json::Object& view, Lab& lab, const std::string& root, std::string_view run_id) {
  if (auto page = render(lab, root, run_id)) attach_page(view, root, run_id, *page);
}

void attach_page(json::Object& view, const std::string& root, std::string_view run_id, std::string_view page) {
  auto path = save(root, run_id, page);
  if (!path) return;
  view.set("card", json::Object{
                       {"height", kHeight},
                       {"path", *path},
                       {"show", "Pass path, title and height to html_render as they are. Do not restate the card's "
                                "numbers."},
                       {"title", "Quorvel result: " + verdict_text_of(view)},
                   });
}

json::Value lead_next(const json::Value& view, std::string_view where, json::Value next) {
  // Without a card, or with a hint that is no object, the hint goes back unchanged.
  if (!view.is_object() || !view.find("card") || !next.is_object()) return next;
  const auto* why = next.find("why");
  const std::string old = why && why->is_string() ? why->as_string() : std::string();
  next.as_object().set("why", fmt::format("First show the result card: call html_render with {}.card's path, title "
                                          "and height. Then: {}",
                                          where, old));
  return next;
}

}  // namespace qv::mcp::card
