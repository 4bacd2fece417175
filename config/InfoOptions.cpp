/*
 * Answers --help and --version before any other option is parsed. The first of the two found
 * before a "--" argument decides: its text is written and flushed, and 0 comes back as the exit
 * status. -1 means neither was given. The second overload writes to standard output.
 */
#include "InfoOptions.h"

#include <iostream>

#include "VersionConstants.h"

namespace kiv {

std::string VersionText(std::string_view program)
{
    return std::string(program) + " (" KIV_PRODUCT_NAME ") " KIV_FILE_VERSION "\n" KIV_LEGAL_COPYRIGHT "\n";
}

int AnswerHelpOrVersion(const std::vector<std::string>& args, std::string_view program, std::string_view help,
                        std::ostream& out)
{
    for (const std::string& a : args) {
        if (a == "--")
            break;
        if (a == "--help" || a == "--version") {
            out << (a == "--help" ? std::string(help) : VersionText(program));
            out.flush();
            return 0;
        }
    }
    return -1;
}

int AnswerHelpOrVersion(const std::vector<std::string>& args, std::string_view program, std::string_view help)
{
    return AnswerHelpOrVersion(args, program, help, std::cout);
}

}  // namespace kiv
