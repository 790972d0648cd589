/*
 * Asks the session about an installed product and turns failure codes into MSIErrors whose text
 * names the product. GetProductContext builds on GetProductInfo, adding an elevation query when
 * the assignment alone does not settle the answer.
 */
#include "installer/msi_support/product_info.h"

#include "installer/msi_support/msi_session.h"

namespace msiu {

namespace session = korvex::installer_session;
namespace win32 = korvex::platform::win32;

std::u16string GetProductCode() { return GetProperty(u"ProductCode", true); }

std::u16string GetProductInfo(std::u16string_view product, std::u16string_view property) {
  std::u16string value;
  if (const unsigned code = session::getProductInfo(product, property, value); code != 0) {
    ThrowMSIError(HResultFromWin32(code), u"Failed to get property \"%s\" for product: %s", property,
                  product);
  }
  return value;
}

int GetProductContext(std::u16string_view product) {
  // Compared as text, so any value other than exactly "1" goes on to the elevation query. A
  // failure to read the property leaves here as GetProductInfo's own MSIError.
  if (GetProductInfo(product, u"AssignmentType") == u"1") return MSIINSTALLCONTEXT_MACHINE;
  bool elevated = false;
  if (const unsigned code = session::isProductElevated(product, elevated); code != 0) {
    ThrowMSIError(HResultFromWin32(code), u"Failed to get elevation status for product: %s", product);
  }
  return elevated ? MSIINSTALLCONTEXT_USERMANAGED : MSIINSTALLCONTEXT_USERUNMANAGED;
}

int GetProductState(std::u16string_view product) {
  // The answer is a state, not an error code, so a nonzero value is no failure: only
  // INSTALLSTATE_INVALIDARG throws, and other states go back to the caller unchanged.
  const int state = session::queryProductState(product);
  if (state == session::INSTALLSTATE_INVALIDARG) {
    ThrowMSIError(win32::E_INVALIDARG, u"Failed to get install state for product: %s", product);
  }
  return state;
}

std::u16string GetSourceListInfo(std::u16string_view product, int context,
                                 std::u16string_view property, unsigned options) {
  std::u16string value;
  // The session call takes options before property, the other way round from this function.
  if (const unsigned code = session::sourceListGetInfo(product, context, options, property, value);
      code != 0) {
    ThrowMSIError(HResultFromWin32(code), u"Failed to get source list info \"%s\" for product: %s",
                  property, product);
  }
  return value;
}

void SetSourceListInfo(std::u16string_view product, int context, std::u16string_view property,
                       std::u16string_view value, unsigned options) {
  if (const unsigned code = session::sourceListSetInfo(product, context, options, property, value);
      code != 0) {
    ThrowMSIError(HResultFromWin32(code),
                  u"Failed to set source list info \"%s\" with value \"%s\" for product: %s", property,
                  value, product);
  }
}

}  // namespace msiu
