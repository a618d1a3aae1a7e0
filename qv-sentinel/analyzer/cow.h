// A set or map shared between a scope's record and the copies its nested
// scopes start from: a copy shares the contents, and the first write to a
// shared one copies them. Reads look like the container's own.
#pragma once

#include <initializer_list>
#include <memory>
#include <utility>

namespace qv::analyzer {

template <class T>
class Cow {
 public:
  Cow() = default;
  Cow(T value) : p_(std::make_shared<T>(std::move(value))) {}
  Cow(std::initializer_list<typename T::value_type> items) : p_(std::make_shared<T>(items)) {}

  const T& get() const { return p_ ? *p_ : nothing(); }
  operator const T&() const { return get(); }
  // The contents, copied first when another record shares them.
  T& mut() {
    if (!p_) {
      p_ = std::make_shared<T>();
    } else if (p_.use_count() > 1) {
      p_ = std::make_shared<T>(*p_);
    }
    return *p_;
  }

  template <class K>
  auto find(const K& k) const {
    return get().find(k);
  }
  template <class K>
  auto find(const K& k) {
    return mut().find(k);
  }
  template <class K>
  bool contains(const K& k) const {
    return get().contains(k);
  }
  template <class K>
  auto count(const K& k) const {
    return get().count(k);
  }
  auto begin() const { return get().begin(); }
  auto end() const { return get().end(); }
  auto begin() { return mut().begin(); }
  auto end() { return mut().end(); }
  bool empty() const { return get().empty(); }
  auto size() const { return get().size(); }

  template <class... A>
  auto insert(A&&... a) {
    return mut().insert(std::forward<A>(a)...);
  }
  template <class... A>
  auto emplace(A&&... a) {
    return mut().emplace(std::forward<A>(a)...);
  }
  template <class K, class V>
  auto insert_or_assign(K&& k, V&& v) {
    return mut().insert_or_assign(std::forward<K>(k), std::forward<V>(v));
  }
  template <class K>
  auto erase(const K& k) {
    return mut().erase(k);
  }
  template <class K>
  auto& operator[](K&& k) {
    return mut()[std::forward<K>(k)];
  }

 private:
  std::shared_ptr<T> p_;  // null while empty and never written

  static const T& nothing() {
    static const T e;
    return e;
  }
};

}  // namespace qv::analyzer
