// The copies of opened files. Each process keeps them in a folder of its own
// in the temporary folder ("copies-XXXXXX"), locked with flock for as long as
// the process lives; each copy gets a folder of its own in there, so that an
// open removes only what it made. What an end without clean-up (a kill, a
// power loss) leaves is removed by a later start: a folder no process locks.
#pragma once

#include "platform/storage/StorageFile.h"
#include "platform/storage/StorageFolder.h"

namespace Windows::Storage {

// A new empty folder for one copy, in this process's folder (made on first
// use, and removed at the process's exit).
StorageFolder NewCopyFolder();

// Removes a copy made in a folder of NewCopyFolder, and that folder once it
// is empty. Failures raise HResultError.
void DeleteCopy(const StorageFile& copy);

// Removes this process's folder with everything in it; the next copy makes a
// new one. Called where the process ends.
void RemoveProcessCopies();

// Removes the copy folders in the temporary folder that no live process
// locks. Nothing else is touched; links are not followed. Never raises.
void RemoveAbandonedCopies();

}  // namespace Windows::Storage
