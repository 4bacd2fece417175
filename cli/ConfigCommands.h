// kivnet-cli config: configuration files as text, without a controller.
#ifndef KIV_CONFIGCOMMANDS_H
#define KIV_CONFIGCOMMANDS_H

#include <string>
#include <vector>

namespace kiv {

inline constexpr const char* ConfigUsage = R"(  config show FILE.cfg [--json]
                       what a configuration file holds (--json: as config export)
  config diff A.cfg B.cfg
                       what writing B over A would change; exit 0 when nothing,
                       1 when something would
  config export FILE.cfg
                       the configuration as JSON on standard output, in a stable
                       order (the password is never exported)
  config import FILE.json OUT.cfg
                       a JSON text back into a configuration file, after checking
                       it against the editor's rules; nothing is written when a
                       field is refused
)";

// args: what follows "config". Returns the exit code (kivnet-cli's codes;
// config diff: 0 same, 1 different).
int RunConfigCommand(const std::vector<std::string>& args);

}  // namespace kiv

#endif
