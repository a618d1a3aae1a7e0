// Sorting data that usually arrives in order: price files are written in
// time order with at most a few rows out of place. The sorted prefix is kept,
// only the rest is sorted and then merged in, so an ordered file costs one
// pass and a nearly ordered one little more; the result is std::sort's.
#pragma once

#include <algorithm>
#include <functional>
#include <iterator>

namespace qv::frame {

template <class It, class Less = std::less<>>
void sort_mostly_sorted(It first, It last, Less less = {}) {
  const It tail = std::is_sorted_until(first, last, less);
  if (tail == last) return;
  std::sort(tail, last, less);
  std::inplace_merge(first, tail, last, less);
}

}  // namespace qv::frame
