// Lists of integers: a triple's answer list holds the numbers of the triples that users
// answered with. A list made by number_add keeps the order in which values first came
// and never holds a value twice.
//
// Adding to a long list costs constant time: the store keeps, for each list longer than
// a few nodes that number_add has served, its last node and its values on the side. Lists
// are therefore changed only through the functions below or by linking new nodes at their
// end: a node already in a list never has its value or its link changed by hand.
#pragma once
#include <cstdint>

struct numberlist_ {
  std::int32_t number;  // the value
  numberlist_* next;    // following node, null at the end
};

// A new node holding `value`, or null when memory cannot be obtained.
numberlist_* number_create(std::int32_t value);

// Appends `value` unless a node already holds it. 1 when appended; 0 when present or
// when no node could be obtained, and then the list is unchanged. Constant time on
// average, however long the list.
int number_add(std::int32_t value, numberlist_** list);

// Unlinks and releases the first node holding `value`; 1 when one was removed, else 0.
int number_remove(std::int32_t value, numberlist_** list);

// Unlinks and releases the node at `position` (0 is the head; a negative position
// is the head too). 1 when a node was removed, 0 when the list is shorter.
int number_remove_order(int position, numberlist_** list);

// Releases every node, last first, and leaves the head null. Returns 1.
int number_remove_list(numberlist_** list);

// 1 when some node holds `value`, else 0.
int number_find(std::int32_t value, const numberlist_* list);

// The number of nodes.
int number_count(const numberlist_* list);

// A new list with the same values in the same order, owned by the caller; null for
// an empty source. When memory runs out the part copied so far is returned.
numberlist_* number_copylist(const numberlist_* list);
