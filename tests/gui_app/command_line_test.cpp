// murdal-app's own command line: --help and --version print and exit at once
// (they never start the server); anything else is a bad command line.
#include <gtest/gtest.h>

#include <string>

#include "launcher_process.hpp"

using namespace murdal::testing;

namespace {

struct Case {
  const char* args;
  int status;
  const char* output;  // what the output starts with
};

TEST(CommandLine, PrintsAndExitsOrRefuses) {
  const Case cases[] = {
      {"--version", 0, "murdal-app " MURDAL_VERSION "\n"},
      {"--help", 0, "Usage: murdal-app [--help] [--version]\n"},
      {"-h", 0, "Usage: murdal-app [--help] [--version]\n"},
      {"--port 9000", 2, "murdal-app: unknown option: --port\n"},
      {"project", 2, "murdal-app: unexpected argument: project\n"},
      {"--version extra", 2, "murdal-app: unexpected argument: extra\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // `timeout` ends a launcher that started serving instead of answering.
    const std::string out = command_output("timeout 60 " + launcher_path().string() + " " + c.args +
                                           " 2>&1; echo \"exit $?\"");
    EXPECT_EQ(out.rfind(c.output, 0), 0u) << out;
    EXPECT_NE(out.find("\nexit " + std::to_string(c.status) + "\n"), std::string::npos) << out;
  }
}

TEST(CommandLine, HelpNamesTheExitStatuses) {
  const std::string out = command_output(launcher_path().string() + " --help");
  EXPECT_NE(out.find("8001 to 8099"), std::string::npos) << out;
  EXPECT_NE(out.find("Exit status: 0"), std::string::npos) << out;
}

}  // namespace
