// A least-recently-used store bounded by bytes. Every entry has a cost; an
// insert that takes the store over its budget evicts the least recently used
// entries, never the newest one, so a single entry larger than the budget
// stays resident by itself. A plain value: its owner serialises access.
#pragma once

#include <algorithm>
#include <cstdint>
#include <list>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace dedava {

template <typename Key, typename Value, typename Hash = std::hash<Key>>
class ByteBoundedLRU {
 public:
  explicit ByteBoundedLRU(std::int64_t byteBudget) : byteBudget_(byteBudget) {}

  // Also marks the key as the most recently used.
  std::optional<Value> value(const Key& key) {
    auto found = entries_.find(key);
    if (found == entries_.end()) return std::nullopt;
    order_.splice(order_.end(), order_, found->second.position);
    return found->second.value;
  }

  // Stores or replaces, then evicts. A negative cost counts as 0.
  void insert(Value value, const Key& key, std::int64_t bytes) {
    const std::int64_t cost = std::max<std::int64_t>(0, bytes);
    auto found = entries_.find(key);
    if (found != entries_.end()) {
      residentBytes_ -= found->second.cost;
      found->second.value = std::move(value);
      found->second.cost = cost;
      order_.splice(order_.end(), order_, found->second.position);
    } else {
      order_.push_back(key);
      entries_.emplace(key, Entry{std::move(value), cost, std::prev(order_.end())});
    }
    residentBytes_ += cost;
    evict();
  }

  std::int64_t byteBudget() const { return byteBudget_; }
  std::int64_t residentBytes() const { return residentBytes_; }
  std::size_t size() const { return entries_.size(); }
  bool contains(const Key& key) const { return entries_.count(key) > 0; }
  // Least recently used first.
  std::vector<Key> keysInOrder() const { return {order_.begin(), order_.end()}; }

 private:
  struct Entry {
    Value value;
    std::int64_t cost;
    typename std::list<Key>::iterator position;
  };

  void evict() {
    while (residentBytes_ > byteBudget_ && order_.size() >= 2) {
      auto found = entries_.find(order_.front());
      residentBytes_ -= found->second.cost;
      entries_.erase(found);
      order_.pop_front();
    }
  }

  std::int64_t byteBudget_;
  std::int64_t residentBytes_ = 0;
  std::list<Key> order_;
  std::unordered_map<Key, Entry, Hash> entries_;
};

}  // namespace dedava
