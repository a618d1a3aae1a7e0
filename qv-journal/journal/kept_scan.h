// The scans of journal files kept between requests. What is kept is the
// scan of a file's text alone (its lines, chain and problems, before the
// anchor step), which depends on nothing but the file's bytes; a later read
// uses it only when the file still holds those bytes:
// - its stamp is the one taken when the bytes were read, and had settled
//   then (sys::FileStamp::settled_before); or
// - the file, read again, begins with the same bytes block by block
//   (SHA-256), and only what was added after them is scanned; or
// - the engine appended to it itself: under the journal's exclusive lock it
//   found the file as the scan last saw it, grew it by its own lines alone,
//   took its stamp the moment the write returned, and found that stamp
//   unchanged once the bytes were synced. That stamp stands for the kept
//   bytes and those lines: any later write, truncation or replacement moves
//   the change time past it (stat having read it, the kernel's multigrain
//   timestamps give the next change a later one) or the inode. Only a
//   change that lands between the engine's write and that stat, a few
//   microseconds, could hide behind it until the engine scans afresh.
// Anything else is a fresh scan. A journal that must be scanned whole (not
// valid UTF-8, larger than the cap) is scanned afresh every time.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "qv-journal/journal/journal_scan.h"
#include "qv-journal/store/journal_error.h"
#include "qv-sys/file_stamp.h"

namespace qv::chain {

struct Kept;

// One caller's hold on the kept scan of a journal file: other callers wait
// for it (a writer that would rather not wait scans afresh). The caller
// fills in what the anchor step and its own checks add; that is dropped
// again when the hold ends.
class KeptScan {
 public:
  // Waits while another caller holds the file's scan.
  static KeptScan hold(const std::filesystem::path& file);
  // None while another caller holds it.
  static std::optional<KeptScan> try_hold(const std::filesystem::path& file);

  KeptScan(KeptScan&&) noexcept;
  KeptScan& operator=(KeptScan&&) = delete;
  ~KeptScan();

  // Brings the scan up to date with the file, as a lenient scan of views
  // depth with nothing of the anchor step; the caller holds the journal's
  // lock. A failure is the error a fresh scan gives.
  std::expected<void, JournalError> refresh();
  // The scan, after a refresh that succeeded.
  Scan& scan() const;
  // The file's stamp as the last refresh found its bytes; none when it
  // cannot stand for them.
  std::optional<sys::FileStamp> seen() const;
  // The holder, under the journal's exclusive lock, wrote `text` at the end
  // of the file, which had the stamp `before` just before the write and
  // `after` just after it. When `before` is seen() and the file grew by the
  // text alone, the scan goes on over the text without reading the file and
  // `after` stands for the bytes; otherwise (or with no `after`) the next
  // refresh reads the file. The holder's additions to the scan are dropped
  // first.
  void appended(const sys::FileStamp& before, std::string_view text, const std::optional<sys::FileStamp>& after);
  // Whether a scan of the file is kept from an earlier read.
  bool warm() const;

 private:
  KeptScan(std::shared_ptr<Kept> kept, std::unique_lock<std::mutex> hold);

  std::shared_ptr<Kept> kept_;
  std::unique_lock<std::mutex> hold_;
};

}  // namespace qv::chain
