/*
 * Turns an HRESULT into text for messages: a code found in the fixed table below becomes its name
 * followed by its hex value in parentheses, and any other code becomes "HRESULT" followed by the
 * hex value alone.
 */
#include <cstdio>

#include "platform/d3d11/ComBase.h"

std::string HResultError::Describe(HRESULT hr) {
  struct Name {
    HRESULT code;
    const char* text;
  };
  static const Name names[] = {
      {E_NOTIMPL, "E_NOTIMPL"},
      {E_NOINTERFACE, "E_NOINTERFACE"},
      {E_POINTER, "E_POINTER"},
      {E_ABORT, "E_ABORT"},
      {E_FAIL, "E_FAIL"},
      {E_UNEXPECTED, "E_UNEXPECTED"},
      {E_ACCESSDENIED, "E_ACCESSDENIED"},
      {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
      {E_INVALIDARG, "E_INVALIDARG"},
      {DXGI_ERROR_INVALID_CALL, "DXGI_ERROR_INVALID_CALL"},
      {DXGI_ERROR_NOT_FOUND, "DXGI_ERROR_NOT_FOUND"},
      {DXGI_ERROR_UNSUPPORTED, "DXGI_ERROR_UNSUPPORTED"},
      {DXGI_ERROR_DEVICE_REMOVED, "DXGI_ERROR_DEVICE_REMOVED"},
      {DXGI_ERROR_DEVICE_HUNG, "DXGI_ERROR_DEVICE_HUNG"},
      {DXGI_ERROR_DEVICE_RESET, "DXGI_ERROR_DEVICE_RESET"},
      {DXGI_ERROR_WAS_STILL_DRAWING, "DXGI_ERROR_WAS_STILL_DRAWING"},
      {DXGI_ERROR_DRIVER_INTERNAL_ERROR, "DXGI_ERROR_DRIVER_INTERNAL_ERROR"},
  };
  char hex[32];
  // The cast to unsigned makes a failure code, which is negative as a signed HRESULT, print as
  // eight hex digits with its high bit set instead of with a minus sign.
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<uint32_t>(hr));
  // This is a linear search of the table, and the first entry that matches wins.
  for (const Name& n : names)
    if (n.code == hr) return std::string(n.text) + " (" + hex + ")";
  return std::string("HRESULT ") + hex;
}
