#pragma once
// Shared by the converter's fuzz targets: touches every node reachable from a
// tree without recursion (a tree may be deeper than the stack: a long row of
// script templates nests its bases), so a reference to a freed node shows up
// under AddressSanitizer.
#include <cstddef>
#include <vector>

#include "mathconv/MathModel.h"

inline size_t WalkFormulaTree(const TMathNode* Root) {
  size_t Sum = 0;
  std::vector<const TMathNode*> Pending{Root};
  while (!Pending.empty()) {
    const TMathNode* N = Pending.back();
    Pending.pop_back();
    if (N == nullptr) continue;
    Sum += static_cast<size_t>(N->Kind) + N->Text.size() + N->Code + N->Items.size();
    for (const TMathNode* Child : {N->A, N->B, N->C, N->OperatorBody}) Pending.push_back(Child);
    for (const TMathNode* Item : N->Items) Pending.push_back(Item);
  }
  return Sum;
}
