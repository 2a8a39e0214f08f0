// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <vector>

#include "Array.h"

namespace {

// An array with capacity `capacity` holding 1, 2, ... in its first `length` slots.
void Fill(Array<int>& a, int capacity, int length) {
  a.Init(capacity);
  for (int i = 0; i < length; ++i) a.data[i] = i + 1;
  a.length = length;
}

// Copies only the first `length` slots, so the spare capacity, whose values are not set, stays out
// of comparisons.
std::vector<int> Contents(const Array<int>& a) { return {a.data, a.data + a.length}; }

TEST(Array, EmptyIsAllZero) {
  Array<unsigned char> a;
  EXPECT_EQ(a.data, nullptr);
  EXPECT_EQ(a.capacity, 0);
  EXPECT_EQ(a.length, 0);
}

TEST(Array, ResizeNotAboveCapacityChangesNothing) {
  // 5 equals the capacity, 4 still holds all three elements, and 1, 0 and -3 lie below the length.
  // None of them may shorten the array or move it.
  for (int n : {5, 4, 1, 0, -3}) {
    Array<int> a;
    Fill(a, 5, 3);
    // The address is kept because a reallocation to the same capacity would otherwise pass
    // unnoticed.
    int* block = a.data;
    a.resize(n);
    EXPECT_EQ(a.data, block) << n;
    EXPECT_EQ(a.capacity, 5) << n;
    EXPECT_EQ(a.length, 3) << n;
    EXPECT_EQ(Contents(a), (std::vector<int>{1, 2, 3})) << n;
  }
}

// An explicit resize reserves what was asked for and no more: 4 becomes 11, while the length stays
// 3 because resizing adds no elements.
TEST(Array, ResizeGrowsToExactlyNAndKeepsContents) {
  Array<int> a;
  Fill(a, 4, 3);
  a.resize(11);
  EXPECT_EQ(a.capacity, 11);
  EXPECT_EQ(a.length, 3);
  EXPECT_EQ(Contents(a), (std::vector<int>{1, 2, 3}));
}

TEST(Array, PushGrowsByHalfStartingAtTwo) {
  Array<int> a;
  // Each full array grows by half its capacity, rounded down: 2, 3, 4, 6, 9, 13. Push 5 finds 4
  // slots full and gets 4 + 2 = 6, and push 10 finds 9 full and gets 9 + 4 = 13.
  const int expected[] = {2, 2, 3, 4, 6, 6, 9, 9, 9, 13};
  for (int i = 0; i < 10; ++i) {
    a.push(i * 10);
    EXPECT_EQ(a.capacity, expected[i]) << "after push " << i + 1;
    EXPECT_EQ(a.length, i + 1);
  }
  for (int i = 0; i < 10; ++i) EXPECT_EQ(a.data[i], i * 10);
}

// Half of 1 rounds down to 0, so growth by half alone would leave no room for the second element.
// The capacity has to reach 2 here.
TEST(Array, PushGrowsACapacityOfOne) {
  Array<int> a;
  a.resize(1);
  a.push(7);
  a.push(8);
  EXPECT_EQ(a.capacity, 2);
  EXPECT_EQ(Contents(a), (std::vector<int>{7, 8}));
}

TEST(Array, AppendGrowsToExactSizeAndClearKeepsBlock) {
  Array<unsigned char> a;
  const unsigned char bytes[] = {1, 2, 3, 4, 5};
  a.append(bytes, 3);
  a.append(bytes + 3, 2);
  EXPECT_EQ(a.capacity, 5);
  EXPECT_EQ(std::vector<unsigned char>(a.data, a.data + a.length),
            (std::vector<unsigned char>{1, 2, 3, 4, 5}));
  unsigned char* block = a.data;
  a.clear();
  // Four bytes fit the five slots kept by clear(), so the append must write into the old block.
  a.append(bytes, 4);
  EXPECT_EQ(a.data, block);
  EXPECT_EQ(a.length, 4);
}

TEST(Array, AssignmentTakesSourceCapacityNotLength) {
  Array<int> source;
  Fill(source, 10, 3);

  Array<int> empty;
  empty = source;
  // The copy reserves all 10 slots of the source although only 3 are in use.
  EXPECT_EQ(empty.capacity, 10);
  EXPECT_EQ(empty.length, 3);
  EXPECT_NE(empty.data, source.data);
  EXPECT_EQ(Contents(empty), Contents(source));

  Array<int> roomy;
  Fill(roomy, 20, 7);
  int* block = roomy.data;
  roomy = source;
  // 20 slots already cover the source's 10, so the block stays and only the contents and the
  // length, from 7 to 3, change.
  EXPECT_EQ(roomy.capacity, 20);
  EXPECT_EQ(roomy.data, block);
  EXPECT_EQ(Contents(roomy), Contents(source));
}

TEST(Array, SelfAssignmentLeavesArrayUnchanged) {
  Array<int> a;
  Fill(a, 6, 4);
  int* block = a.data;
  // Source and destination are one object here, so an assignment that released or emptied its
  // destination first would lose the elements.
  Array<int>& same = a;
  a = same;
  EXPECT_EQ(a.data, block);
  EXPECT_EQ(a.capacity, 6);
  EXPECT_EQ(Contents(a), (std::vector<int>{1, 2, 3, 4}));
}

// The striped encoder reuses the caller's packet pair this way every frame.
TEST(Array, ArrayOfByteArraysKeepsEntriesAcrossReuseAndGrowth) {
  const unsigned char top[] = {1, 2, 3};
  const unsigned char bottom[] = {9, 8};
  Array<Array<unsigned char> > pair;
  pair.resize(2);
  // resize() only makes room, so the length is set by hand before the entries are used.
  pair.length = 2;
  pair.data[0].append(top, 3);
  pair.data[1].append(bottom, 2);
  unsigned char* topBlock = pair.data[0].data;

  // Dropping the length to 0 destroys no entry. The resize to 2 is then within capacity, and both
  // byte arrays come back with their blocks and contents.
  pair.length = 0;
  pair.resize(2);
  pair.length = 2;
  EXPECT_EQ(pair.data[0].data, topBlock);
  EXPECT_EQ(pair.data[1].length, 2);

  pair.resize(5);  // deep copies into the new block, new entries empty
  EXPECT_EQ(pair.capacity, 5);
  EXPECT_EQ(pair.length, 2);
  EXPECT_EQ(std::vector<unsigned char>(pair.data[0].data, pair.data[0].data + 3),
            (std::vector<unsigned char>{1, 2, 3}));
  EXPECT_EQ(std::vector<unsigned char>(pair.data[1].data, pair.data[1].data + 2),
            (std::vector<unsigned char>{9, 8}));
  // Slots 2 to 4 lie beyond the length but inside the capacity, and they must already be
  // constructed, since a caller may append to them after only raising the length.
  for (int i = 2; i < 5; ++i) {
    EXPECT_EQ(pair.data[i].data, nullptr);
    EXPECT_EQ(pair.data[i].capacity, 0);
  }
}

}  // namespace
