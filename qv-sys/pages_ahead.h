// Maps in, on a thread of its own, the fresh pages of a buffer that one
// thread fills from its start, so that the filler's first writes take no
// page faults: a serial loop would otherwise pay for each of them itself.
// It keeps at most `window` bytes ahead of what the filler says it has
// written, so the buffer takes little more memory than the filler writes.
// Contents are left as they are; the buffer must outlive the object.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

namespace qv::sys {

class PagesAhead {
 public:
  PagesAhead(const void* data, std::size_t bytes, std::size_t window);
  // Stops the thread wherever it is.
  ~PagesAhead();
  PagesAhead(const PagesAhead&) = delete;
  PagesAhead& operator=(const PagesAhead&) = delete;

  // The filler has written the buffer's first `bytes` bytes.
  void written(std::size_t bytes);

 private:
  // How far the thread may map now, at a step's boundary unless it is the end.
  std::size_t reach() const;
  void run();

  const char* data_;
  std::size_t bytes_, window_;
  std::mutex lock_;
  std::condition_variable moved_;
  std::size_t written_ = 0;  // guarded by lock_, as stop_
  bool stop_ = false;
  std::jthread thread_;  // last: it starts once the rest is set
};

}  // namespace qv::sys
