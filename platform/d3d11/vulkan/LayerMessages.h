// The layer's lines on the debug-output channel: one for each call it refuses
// or ignores (naming the call and the reason), and one when a device is
// marked removed. Tests take them through d3d11test::TakeLayerMessages.
// Thread-safe.
#pragma once

#include <string>

namespace d3d11vk {

// "D3D11 layer: <call> ignored: <reason>"
void ReportIgnored(const char* call, const std::string& reason);
// "D3D11 layer: <call> returned <result>: the device is removed"
void ReportRemoved(const char* call, const char* result);

}  // namespace d3d11vk
