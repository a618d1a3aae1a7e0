#include "quorvel-engine/confirm/shot_task.h"

#include <map>

namespace qv::shot_task {

namespace {

struct LiveTable {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<ShotState>, std::less<>> live;
};

LiveTable& table() {
  static LiveTable t;
  return t;
}

}  // namespace

const shots::Lease& me() {
  static const shots::Lease lease = shots::Lease::current();
  return lease;
}

void ShotState::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

bool ShotState::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

bool ShotState::wait_until(std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_until(lock, deadline, [this] { return closed_; });
}

std::unique_ptr<ShotGuard> ShotGuard::enter(std::string idea_id) {
  auto state = std::make_shared<ShotState>();
  {
    std::lock_guard lock(table().mutex);
    if (!table().live.emplace(idea_id, state).second) return nullptr;
  }
  return std::unique_ptr<ShotGuard>(new ShotGuard(std::move(idea_id), std::move(state)));
}

ShotGuard::~ShotGuard() {
  {
    std::lock_guard lock(table().mutex);
    table().live.erase(key_);
  }
  permits_.clear();
  state_->close();
}

bool is_live(std::string_view idea_id) {
  std::lock_guard lock(table().mutex);
  return table().live.contains(idea_id);
}

}  // namespace qv::shot_task
