// The installed product as the common actions ask about it: its code and
// product properties, the context it was installed in, its state, and its
// source list.
#pragma once

#include <string>
#include <string_view>

namespace msiu {

inline constexpr int MSIINSTALLCONTEXT_USERMANAGED = 1;
inline constexpr int MSIINSTALLCONTEXT_USERUNMANAGED = 2;
inline constexpr int MSIINSTALLCONTEXT_MACHINE = 4;

// The ProductCode property, which must exist.
std::u16string GetProductCode();
// Throws "Failed to get property \"%s\" for product: %s".
std::u16string GetProductInfo(std::u16string_view product, std::u16string_view property);
// 4 for a per-machine product (AssignmentType "1") without asking for its
// elevation; else 1 when it is elevated, 2 when not.
int GetProductContext(std::u16string_view product);
// The install state; an invalid product code throws "Failed to get install
// state for product: %s".
int GetProductState(std::u16string_view product);

std::u16string GetSourceListInfo(std::u16string_view product, int context,
                                 std::u16string_view property, unsigned options);
void SetSourceListInfo(std::u16string_view product, int context, std::u16string_view property,
                       std::u16string_view value, unsigned options);

}  // namespace msiu
