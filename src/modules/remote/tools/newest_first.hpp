// The order of the phone's lists of saved things.
#pragma once

#include <algorithm>
#include <vector>

namespace korvale::remote {

// Newest first by `at`; at equal times the greater `id` first (numbers by
// value, texts byte by byte). Stable.
template <class Item>
void sort_newest_first(std::vector<Item>& items) {
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    if (a.at != b.at) return a.at > b.at;
    return a.id > b.id;
  });
}

}  // namespace korvale::remote
