// --help and --version as GNU programs answer them.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "InfoOptions.h"
#include "VersionConstants.h"

using namespace kiv;

TEST(InfoOptions, VersionTextNamesProgramProductAndVersion)
{
    EXPECT_EQ(VersionText("kivnet-cli"),
              "kivnet-cli (KivNet Controller Service) " KIV_FILE_VERSION "\n" KIV_LEGAL_COPYRIGHT "\n");
}

// The return is -1, with nothing written, when neither option occurs. Otherwise the text of
// whichever of --help or --version comes first is written and 0 is returned. Arguments after "--"
// are not options, and only whole, exact, lower-case matches count.
TEST(InfoOptions, AnswersTheFirstOfHelpAndVersion)
{
    const std::string help = "Usage: prog [OPTION]...\n";
    const std::string version = VersionText("prog");
    struct Case {
        std::vector<std::string> Args;
        int Status;
        std::string Out;
    } cases[] = {
        {{}, -1, ""},
        {{"-usrinstallatore", "-pwrzum"}, -1, ""},
        {{"--help"}, 0, help},
        {{"--version"}, 0, version},
        {{"-usrx", "--version", "--help"}, 0, version},
        {{"-tcpip", "host", "--help", "--version"}, 0, help},
        {{"--", "--help"}, -1, ""},           // after "--" it is an argument
        {{"-pwr--help", "-help", "--HELP"}, -1, ""},  // whole and exact only
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        EXPECT_EQ(AnswerHelpOrVersion(c.Args, "prog", help, out), c.Status) << c.Args.size();
        EXPECT_EQ(out.str(), c.Out);
    }
}
