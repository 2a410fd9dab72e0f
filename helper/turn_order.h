// SPDX-License-Identifier: Apache-2.0
// TurnOrder: who of the waiting requests runs next. Root's requests come
// first, in the order they came; the other users take turns, one request
// each in the order the users joined, and each user's own requests keep
// their order. So one user's many requests cannot push another user back,
// and root waits behind at most the request that is running.
//
// Only the order: no lock and no waiting (helper/service_lock.h adds those),
// so every order can be tested one step at a time.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <deque>
#include <optional>
#include <utility>

namespace orvane {

template <typename Item>
class TurnOrder {
 public:
  void push(uid_t user, Item item) {
    if (user == 0) {
      root_.push_back(std::move(item));
      return;
    }
    for (UserQueue& queue : users_) {
      if (queue.user == user) {
        queue.items.push_back(std::move(item));
        return;
      }
    }
    // A user with nothing waiting joins at the end of the round.
    users_.push_back(UserQueue{user, {}});
    users_.back().items.push_back(std::move(item));
  }

  // Takes the next item off: root's first, else the first of the user whose
  // turn it is, who then goes to the end of the round.
  std::optional<Item> pop() {
    if (!root_.empty()) return take(root_);
    if (users_.empty()) return std::nullopt;
    UserQueue queue = std::move(users_.front());
    users_.pop_front();
    Item next = take(queue.items);
    if (!queue.items.empty()) users_.push_back(std::move(queue));
    return next;
  }

  bool empty() const { return root_.empty() && users_.empty(); }

 private:
  struct UserQueue {
    uid_t user;
    std::deque<Item> items;
  };

  static Item take(std::deque<Item>& items) {
    Item first = std::move(items.front());
    items.pop_front();
    return first;
  }

  std::deque<Item> root_;
  // One entry per user with something waiting, in the order of their turns;
  // as many entries as users, so the search in push() stays short.
  std::deque<UserQueue> users_;
};

}  // namespace orvane
