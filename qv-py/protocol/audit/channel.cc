/*
 * Sets up one run's audit pipe and random key, and later reads back and verifies what was written
 * to it. The channel from make() owns both descriptors, with -1 standing for one that is closed or
 * moved away, so moves, close_write(), finish() and the destructor can follow one another without
 * closing a descriptor twice. finish() comes last: it drains the pipe, hands key and bytes to
 * AuditReport::from_bytes, and leaves the channel closed.
 */
#include "qv-py/protocol/audit/channel.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "qv-sys/os_error.h"

namespace qv {

namespace {

constexpr size_t kMaxBytes = 262144;

// Reads errno, so call it before any other call that could change errno.
std::string system_error(const char* what) { return sys::failure_text(what, errno); }

}  // namespace

std::expected<AuditChannel, std::string> AuditChannel::make(std::optional<std::string> folder) {
  AuditChannel channel;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(system_error("create the audit pipe"));
  // Once stored here, both descriptors are closed by the destructor on every early return below.
  channel.read_fd_ = fds[0];
  channel.write_fd_ = fds[1];
  int flags = fcntl(channel.read_fd_, F_GETFL);
  if (flags < 0 || fcntl(channel.read_fd_, F_SETFL, flags | O_NONBLOCK) != 0)
    return std::unexpected(system_error("make the audit pipe non-blocking"));

  int random = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (random < 0) return std::unexpected(system_error("open /dev/urandom"));
  channel.key_.resize(32);
  size_t got = 0;
  // A read may deliver fewer bytes than asked for, so the loop goes on until all 32 are there.
  while (got < channel.key_.size()) {
    ssize_t n = read(random, channel.key_.data() + got, channel.key_.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The text is built before close(), which may overwrite errno.
      std::string error = n == 0 ? "failed to fill whole buffer" : system_error("read /dev/urandom");
      close(random);
      return std::unexpected(error);
    }
    got += static_cast<size_t>(n);
  }
  close(random);
  channel.folder_ = std::move(folder);
  return channel;
}

AuditChannel::AuditChannel(AuditChannel&& other) noexcept
    : key_(std::move(other.key_)),
      folder_(std::move(other.folder_)),
      read_fd_(std::exchange(other.read_fd_, -1)),
      write_fd_(std::exchange(other.write_fd_, -1)) {}

AuditChannel& AuditChannel::operator=(AuditChannel&& other) noexcept {
  // Without this test, a self-assignment would close the descriptors it is about to keep.
  if (this != &other) {
    close_all();
    key_ = std::move(other.key_);
    folder_ = std::move(other.folder_);
    read_fd_ = std::exchange(other.read_fd_, -1);
    write_fd_ = std::exchange(other.write_fd_, -1);
  }
  return *this;
}

AuditChannel::~AuditChannel() { close_all(); }

void AuditChannel::close_write() {
  if (write_fd_ >= 0) close(std::exchange(write_fd_, -1));
}

void AuditChannel::close_all() {
  close_write();
  if (read_fd_ >= 0) close(std::exchange(read_fd_, -1));
}

AuditReport AuditChannel::finish() && {
  // End of file is reported after every copy of the write end is closed, so this one has to go
  // first.
  close_write();
  std::string buffer;
  char chunk[4096];
  while (true) {
    ssize_t n = read(read_fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of file, or "would block" while a copy of the write end lives on
    buffer.append(chunk, static_cast<size_t>(n));
    // Tested after each chunk, so the buffer holds at most 262144 + 4096 bytes.
    if (buffer.size() > kMaxBytes) {
      AuditReport report;
      report.tampered = true;
      close_all();
      return report;
    }
  }
  AuditReport report = AuditReport::from_bytes(key_, buffer);
  close_all();
  std::fill(key_.begin(), key_.end(), 0);
  return report;
}

}  // namespace qv
