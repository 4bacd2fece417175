// KivNetController's --help and --version, read before its own option table
// and before the windows need a display.
#ifndef KIV_PROGRAMHELP_H
#define KIV_PROGRAMHELP_H

#include <string>
#include <vector>

namespace kiv {

extern const char* const ProgramHelpText;

// The exit status when args ask for --help or --version (the text is then on
// standard output), else -1: the program goes on.
int AnswerInfoOptions(const std::vector<std::string>& args);

}  // namespace kiv

#endif
