#include "store/numberlist.hpp"

#include "store/allocation.hpp"

numberlist_* number_create(std::int32_t value) {
  numberlist_* node = store_obtain<numberlist_>();
  if (node != nullptr) node->number = value;
  return node;
}

int number_add(std::int32_t value, numberlist_** list) {
  numberlist_** here = list;
  for (; *here != nullptr; here = &(*here)->next)
    if ((*here)->number == value) return 0;
  *here = number_create(value);
  return *here != nullptr ? 1 : 0;
}

int number_remove(std::int32_t value, numberlist_** list) {
  for (numberlist_** here = list; *here != nullptr; here = &(*here)->next) {
    if ((*here)->number != value) continue;
    numberlist_* gone = *here;
    *here = gone->next;
    store_release(gone);
    return 1;
  }
  return 0;
}

int number_remove_order(int position, numberlist_** list) {
  numberlist_** here = list;
  for (int step = 0; step < position && *here != nullptr; ++step) here = &(*here)->next;
  if (*here == nullptr) return 0;
  numberlist_* gone = *here;
  *here = gone->next;
  store_release(gone);
  return 1;
}

int number_remove_list(numberlist_** list) {
  // Turn the list around, then release from its new head: the last node goes first.
  numberlist_* reversed = nullptr;
  while (*list != nullptr) {
    numberlist_* node = *list;
    *list = node->next;
    node->next = reversed;
    reversed = node;
  }
  while (reversed != nullptr) {
    numberlist_* node = reversed;
    reversed = node->next;
    store_release(node);
  }
  return 1;
}

int number_find(std::int32_t value, const numberlist_* list) {
  for (; list != nullptr; list = list->next)
    if (list->number == value) return 1;
  return 0;
}

int number_count(const numberlist_* list) {
  int count = 0;
  for (; list != nullptr; list = list->next) ++count;
  return count;
}

numberlist_* number_copylist(const numberlist_* list) {
  numberlist_* copy = nullptr;
  numberlist_** tail = &copy;
  for (; list != nullptr; list = list->next) {
    *tail = number_create(list->number);
    if (*tail == nullptr) break;
    tail = &(*tail)->next;
  }
  return copy;
}
