// The calling process.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/export.h"

namespace plat {

PLAT_API uint32_t GetCurrentProcessId();

// Started with more rights than the user who started it (set-user-id, file
// capabilities): what the environment says must not choose the code it runs.
PLAT_API bool RaisedRights();

// Linux: the path of the running program's file, NUL-terminated; false when it does not
// fit or the system does not tell.
PLAT_API bool ProgramPath(char* path, size_t size);
// Linux: replaces the running program with the one at path, started with argv (its own
// name first, null last). Returns only when that failed, with the system's error number.
PLAT_API int ReplaceProgram(const char* path, char* const* argv);

}  // namespace plat
