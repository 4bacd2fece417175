// --help and --version of the product's programs, answered as GNU programs
// answer them: the text on standard output and exit status 0, before any
// other option is looked at (and, for the desktop program, before it needs
// a display).
#ifndef KIV_INFOOPTIONS_H
#define KIV_INFOOPTIONS_H

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

// "PROGRAM (KivNet Controller Service) 4.0.1.8", then the copyright line.
std::string VersionText(std::string_view program);

// When args hold "--help" or "--version" as a whole argument (before a "--"
// that ends the options), writes help or the version text to out and returns
// 0, the exit status; otherwise returns -1 and writes nothing. The first of
// the two decides.
int AnswerHelpOrVersion(const std::vector<std::string>& args, std::string_view program, std::string_view help,
                        std::ostream& out);
int AnswerHelpOrVersion(const std::vector<std::string>& args, std::string_view program, std::string_view help);

}  // namespace kiv

#endif
