// murdal-app: the desktop launcher.
#include <string>
#include <vector>

#include "gui_app/launcher.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  // A status of 0 still counts as a value here; only an empty optional starts the launcher.
  if (const auto status = murdal::gui_app::handle_command_line(args, stdout, stderr))
    return *status;
  return murdal::gui_app::run();
}
