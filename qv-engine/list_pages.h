// A reserved list's fresh pages, mapped in (as huge pages where the kernel
// gives them) on a thread of their own ahead of the one thread that appends
// to it: the bar loop's trade lists, whose first-touch page faults were a
// third of a fresh process's loop.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "qv-sys/huge_pages.h"
#include "qv-sys/pages_ahead.h"

namespace qv {

template <class T>
class ListPages {
 public:
  // How many items ahead of the appends the pages are mapped (16 MB of
  // trades): dozens of blocks of bars.
  static constexpr std::size_t kItemsAhead = std::size_t{1} << 18;

  // The list's reservation is made and nothing is in it yet.
  explicit ListPages(const std::vector<T>& list) : list_(list), at_(list.data()) {
    std::size_t bytes = list.capacity() * sizeof(T);
    sys::advise_huge_pages(list.data(), bytes);
    pages_.emplace(list.data(), bytes, kItemsAhead * sizeof(T));
  }

  // After appends. A list that outgrew its reservation has moved, and its
  // new memory is left to the appends.
  void appended() {
    if (!pages_) return;
    if (list_.data() != at_)
      pages_.reset();
    else
      pages_->written(list_.size() * sizeof(T));
  }

 private:
  const std::vector<T>& list_;
  const T* at_;
  std::optional<sys::PagesAhead> pages_;
};

}  // namespace qv
