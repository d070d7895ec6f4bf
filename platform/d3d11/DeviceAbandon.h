// The layer's one call beyond Direct3D 11. A device whose owner is going away
// is removed on purpose: the work already submitted ends with its batch, and
// every later call is ignored or fails as on a lost device
// (DXGI_ERROR_DEVICE_REMOVED), so that code in the middle of a long sequence
// of passes runs through the rest of it at once instead of doing the work.
#pragma once

#include "platform/d3d11/D3D11.h"

namespace d3d11ext {

// Safe from any thread, also while another records on the device; a device
// of no layer, or null, is left alone.
void AbandonDevice(ID3D11Device* device);

// Whether passes an abandoned device had submitted are still running (its
// last reference gone, the layer waits for them off the caller's thread). A
// process at its end need not wait for them: nothing reads what they make.
bool AbandonedWorkPending();

}  // namespace d3d11ext
