// The in-flight table: request id key -> the request's cancellation token.
//
// The id key is the compact JSON text of the id, so the number 1 and the
// string "1" are different requests. The lock is never held across a wait.
#pragma once

#include <mutex>
#include <string>
#include <unordered_map>

#include "qv-json/value.h"
#include "qv-sys/cancel.h"

namespace qv::rpc {

std::string id_key(const json::Value& id);

class Inflight {
 public:
  // False when a request with this key is still running.
  bool insert(const std::string& key, const sys::CancelToken& token);
  void remove(const std::string& key);
  // Cancels the request of this key; false when none runs.
  bool cancel(const std::string& key);
  void cancel_all();

 private:
  std::mutex mu_;
  std::unordered_map<std::string, sys::CancelToken> table_;
};

}  // namespace qv::rpc
