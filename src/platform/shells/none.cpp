// The window shell of a build without a web view: there is no window, and the
// launcher opens the user's browser instead.
#include "platform/window_shell.hpp"

namespace murdal::window_shell {

bool available() { return false; }

std::unique_ptr<Window> make_window(const WindowOptions&) {
  throw WindowShellError("this build has no native window shell");
}

}  // namespace murdal::window_shell
