// A process that holds the operator's password must not leave it in a core
// file, nor let another process of the same user read its memory.
#pragma once

#include <string>

namespace util {

// Makes the process not dumpable (no core file, no ptrace attach and no
// /proc/PID/mem for other processes of the user) and sets its core size limit
// to 0, which the browser it starts inherits: the password typed into the
// page lives in the browser's memory too. Call it before the password is
// read. False with `error` set when the system refused.
bool KeepSecretsOutOfCoreDumps(std::string& error);

}  // namespace util
