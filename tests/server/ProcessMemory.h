// Searches the writable memory of a running process (its heap, its
// threads' stacks, every other private writable mapping) for a text,
// through /proc/PID/mem: for what a server must not keep once it is done
// with it, such as a plain password after a login.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace imserver::test {

// Where needle was found: one entry per hit ("[heap] +0x1234"); empty when
// nowhere. A mapping that cannot be read is skipped.
std::vector<std::string> findInMemory(pid_t pid, const std::string& needle);

}  // namespace imserver::test
