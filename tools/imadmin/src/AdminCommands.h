// imadmin's commands: the arguments read, the call made, its answer
// printed, and the exit status (0 done, 1 refused by the server, 2 bad
// usage, 3 the server out of reach or the call not authorised).
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace imadmin {

enum ExitStatus { kDone = 0, kRefused = 1, kBadUsage = 2, kUnreachable = 3 };

// Where the defaults for --url and --token-file are read: IMADMIN_CONFIG
// when set, else /etc/imserver/imserver.conf (when present).
std::string defaultConfigPath();

// Runs imadmin with args (without the program's name); passwords are read
// from in.
int runImadmin(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
               std::ostream& err);

}  // namespace imadmin
