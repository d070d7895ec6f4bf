#include <cstdio>
#include <cstdlib>

#include "app/App.h"
#include "platform/d3d11/DeviceAbandon.h"
#include "platform/imaging/DecoderProcess.h"
#include "platform/storage/TemporaryCopies.h"

int main(int argc, char** argv) {
  const int code = Lumivex::Start(argc, argv);
  // A copy still being made by a worker would otherwise outlive the program.
  Windows::Storage::RemoveProcessCopies();
  // Every page has gone with the window: what is left on the GPU is work of
  // closed pages, and waiting for it would keep the process alive past them.
  if (d3d11ext::AbandonedWorkPending()) {
    DirectX::detail::EndDecoderServer();
    std::fflush(nullptr);
    std::_Exit(code);
  }
  return code;
}
