// The journal file scanned a piece at a time: only one piece of its text and
// the lines being read are held beside the scan.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "qv-journal/journal/journal_scan.h"
#include "qv-journal/store/chain_files.h"

namespace qv::chain {

namespace {

constexpr std::size_t kPieceBytes = std::size_t{2} << 20;

}  // namespace

std::expected<std::optional<Scan>, JournalError> scan_file_in_pieces(const std::filesystem::path& path,
                                                                     std::size_t cap, ScanDepth depth) {
  auto opened = open_regular(path, OpenMode::Read, false);
  if (!opened) return std::unexpected(opened.error());
  PieceScan pieces(depth);
  if (!*opened) return std::optional<Scan>(std::move(pieces).finish(true));
  const int fd = (*opened)->get();
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::unexpected(JournalError::io(errno));
  if (static_cast<std::uint64_t>(st.st_size) > cap) return std::optional<Scan>();

  // Each piece ends after its last line feed; the bytes after it start the
  // next one, and the last piece is whatever the file ends with.
  std::string buffer(kPieceBytes, '\0');
  std::size_t held = 0, total = 0;
  char last = '\n';
  for (;;) {
    if (held == buffer.size()) buffer.resize(buffer.size() * 2);  // a line longer than a piece
    const ssize_t n = ::read(fd, buffer.data() + held, buffer.size() - held);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(JournalError::io(errno));
    }
    total += static_cast<std::size_t>(n);
    if (total > cap) return std::optional<Scan>();
    held += static_cast<std::size_t>(n);
    if (n > 0) last = buffer[held - 1];
    const std::string_view bytes(buffer.data(), held);
    const std::size_t end = n == 0 ? held : bytes.rfind('\n') + 1;  // 0: no line feed yet
    if (end > 0) {
      auto added = pieces.add(bytes.substr(0, end));
      if (!added) return std::unexpected(added.error());
      if (!*added) return std::optional<Scan>();
      std::memmove(buffer.data(), buffer.data() + end, held - end);
      held -= end;
    }
    if (n == 0) break;
  }
  return std::optional<Scan>(std::move(pieces).finish(total == 0 || last == '\n'));
}

}  // namespace qv::chain
