// What confines the decoder server and its decoding processes: they end with
// their parent, hold no capabilities, and run under a system-call filter.
#pragma once

#include <sys/types.h>

namespace DirectX::detail::decoder {

// Has this process killed when its parent ends; false when `parent` has
// already gone.
bool FollowParent(pid_t parent);

// Drops every capability, so that the filtered process cannot raise its own
// limits again, even when run by the superuser.
void DropCapabilities();

// The server's filter allows serving requests and starting decoding
// processes; a decoding process's allows decoding the mapped file and writing
// its answer, nothing else. Opening a file fails; any other call outside the
// filter kills the process. Sets no_new_privs first; false when the filter
// could not be put on.
enum class Filter { Server, Decoding };
bool ApplyFilter(Filter filter);

}  // namespace DirectX::detail::decoder
