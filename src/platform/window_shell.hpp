// The native application window of the desktop launcher: one window with an
// embedded web view that shows a page, a script bridge that gives the page an
// object of promise-returning operations, and the folder and open-file dialogs
// those operations open over the window. The launcher is its only user.
//
// Each system's shell is one file under src/platform/shells/ that defines
// available(), make_window() and a Window: gtk.cpp (WebKitGTK 4.1 + GTK 3)
// where the build finds WebKitGTK, none.cpp otherwise (the launcher then uses
// the browser). Only the launcher links a shell; parse_file_filter is shared.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace murdal::window_shell {

class WindowShellError : public Error {
 public:
  using Error::Error;
};

// A file-type filter, written as a label with its patterns in parentheses,
// separated by semicolons: "Excel Files (*.xlsx;*.xlsm)".
struct FileFilter {
  std::string label;
  std::vector<std::string> patterns;  // "*.*" reads as "*": any file
};
FileFilter parse_file_filter(std::string_view text);

// The dialogs a window opens over itself. Each answers the chosen path, or
// nothing when the user cancels. Only one entry can be chosen.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual std::optional<std::string> choose_folder() = 0;
  // filters: texts as parse_file_filter reads them, offered in this order.
  virtual std::optional<std::string> choose_file(const std::vector<std::string>& filters) = 0;
};

// One operation of the bridge object: the page calls
// window.<bridge_name>.<name>() and gets a promise of the answered text, or
// of null. Runs on the thread of the window loop.
struct BridgeOperation {
  std::string name;
  std::function<std::optional<std::string>(Dialogs&)> call;
};

struct WindowOptions {
  std::string title;
  std::string url;  // the page; the window never leaves its origin
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  std::string bridge_name;  // names are JavaScript identifiers
  std::vector<BridgeOperation> operations;
};

class Window : public Dialogs {
 public:
  // Shows the window and runs the window loop on the calling thread until the
  // window is closed.
  virtual void run() = 0;
  // Closes the window (and any dialog over it), which ends run(). Safe to
  // call from any thread while the object lives.
  virtual void close() = 0;
};

// Whether this build has a window shell.
bool available();

// Makes the window, not yet shown, on the thread that will call run(); one
// per process. Throws WindowShellError when there is no window to be had
// (no shell, no display).
std::unique_ptr<Window> make_window(const WindowOptions& options);

}  // namespace murdal::window_shell
