// murdal-app with a display (a private Xvfb): the window opens on the web
// interface and a screenshot shows it; the page's bridge opens the native
// file dialog, and cancelling it answers null. Screenshots are kept in the
// build folder (launcher_*.png) for a person to look at.
#include <gtest/gtest.h>

#include <string>

#include "launcher_process.hpp"

namespace fs = std::filesystem;
using namespace murdal::testing;

namespace {

constexpr const char* TITLE = "MURDAL Quality Gate";

EnvChanges window_env(const Xvfb& x, const TempDir& home) {
  // A failing stand-in for xdg-open: should the launcher fall back to the
  // browser, the test fails on its log instead of starting a real browser.
  const fs::path bin = home.path() / "bin";
  fs::create_directories(bin);
  write_text(bin / "xdg-open", "#!/bin/sh\nexit 1\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  return {{"DISPLAY", x.display()},
          {"PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin")},
          {"WAYLAND_DISPLAY", std::nullopt},
          // The web view's and the file chooser's data stay in the scratch folder.
          {"HOME", home.path().string()},
          {"XDG_DATA_HOME", (home.path() / "data").string()},
          {"XDG_CONFIG_HOME", (home.path() / "config").string()},
          {"XDG_CACHE_HOME", (home.path() / "cache").string()},
          {"XDG_RUNTIME_DIR", std::nullopt},
          {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
          {"NO_AT_BRIDGE", "1"},
          {"LIBGL_ALWAYS_SOFTWARE", "1"},
          // Under AddressSanitizer: fontconfig, GTK and WebKit keep caches to
          // the end, which the leak check would report as the launcher's.
          {"ASAN_OPTIONS", "detect_leaks=0"}};
}

// Whether a top-level window with this exact title exists.
bool has_window(const Xvfb& x, const std::string& title) {
  return x.run("xwininfo -root -tree").find("\"" + title + "\"") != std::string::npos;
}

// Waits for the window with this title; gives up at once when the launcher
// says it fell back to the browser.
bool wait_for_window(const Xvfb& x, const std::string& title, const fs::path& log) {
  bool fell_back = false;
  const bool shown = wait_until(
      [&] {
        fell_back = read_text(log).find("falling back to browser") != std::string::npos;
        return fell_back || has_window(x, title);
      },
      120s);
  return shown && !fell_back;
}

void screenshot(const Xvfb& x, const fs::path& file) {
  x.run("import -window root " + file.string());
}

// The number of distinct colours in a picture; a blank window has two.
int colours(const fs::path& file) {
  const std::string out = command_output("identify -format %k " + file.string() + " 2>/dev/null");
  return out.empty() ? 0 : std::stoi(out);
}

// "srgb(r,g,b)" of one pixel.
std::string pixel(const fs::path& file, int x, int y) {
  return command_output("identify -format '%[pixel:p{" + std::to_string(x) + "," +
                        std::to_string(y) + "}]' " + file.string() + " 2>/dev/null");
}

class LauncherWindow : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef MURDAL_HAVE_WINDOW_SHELL
    GTEST_SKIP() << "murdal-app was built without WebKitGTK; it always uses the browser";
#endif
    if (!x_.error().empty()) GTEST_SKIP() << x_.error();
  }

  Xvfb x_;
  TempDir home_;
};

TEST_F(LauncherWindow, OpensOnTheWebInterfaceAndClosesOnSignal) {
  ChildProcess app({launcher_path().string()}, window_env(x_, home_), home_.path() / "log");
  ASSERT_TRUE(wait_for_window(x_, TITLE, home_.path() / "log")) << read_text(home_.path() / "log");
  const std::string info = x_.run(std::string("xwininfo -name '") + TITLE + "'");
  EXPECT_NE(info.find("Width: 1100"), std::string::npos) << info;
  EXPECT_NE(info.find("Height: 780"), std::string::npos) << info;

  const fs::path shot = fs::path(MURDAL_BINARY_DIR) / "launcher_window.png";
  EXPECT_TRUE(wait_until(
      [&] {
        screenshot(x_, shot);
        return colours(shot) > 8;
      },
      120s))
      << "the window stayed blank";

  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(60s), 0);
  const std::string log = read_text(home_.path() / "log");
  EXPECT_NE(log.find("[INFO] gui_app: Using the native window shell"), std::string::npos) << log;
  EXPECT_NE(log.find("[INFO] gui_app: Window closed — shutting down"), std::string::npos) << log;
  EXPECT_EQ(log.find("falling back to browser"), std::string::npos) << log;
}

// An installed layout whose web interface asks for the BOM file at once and
// paints the page by the answer: green for null, blue for a path, red
// without the bridge, magenta for an error.
constexpr const char* BRIDGE_PAGE = R"html(<!doctype html>
<html><body style="margin:0;background:rgb(255,0,0)"><script>
const b = window.murdal;
const paint = (c) => { document.body.style.background = c; };
if (b && ["browse_project_folder", "browse_fmea_file", "browse_bom_file"]
           .every((n) => typeof b[n] === "function")) {
  paint("rgb(255,255,0)");
  b.browse_bom_file().then((v) => paint(v === null ? "rgb(0,255,0)" : "rgb(0,0,255)"),
                           () => paint("rgb(255,0,255)"));
}
</script></body></html>
)html";

TEST_F(LauncherWindow, TheBridgeOpensTheFileDialogAndCancelAnswersNull) {
  const fs::path prefix = home_.path() / "prefix";
  fs::create_directories(prefix / "bin");
  fs::copy_file(launcher_path(), prefix / "bin/murdal-app");
  write_text(prefix / "share/murdal/ui_dist/index.html", BRIDGE_PAGE);

  ChildProcess app({(prefix / "bin/murdal-app").string()}, window_env(x_, home_),
                   home_.path() / "log");
  ASSERT_TRUE(wait_for_window(x_, "Open a file", home_.path() / "log"))
      << "no file dialog\n"
      << read_text(home_.path() / "log");
  screenshot(x_, fs::path(MURDAL_BINARY_DIR) / "launcher_dialog.png");

  // Escape, typed into the dialog, cancels it.
  x_.run("xdotool search --name '^Open a file$' windowfocus --sync key Escape");
  const fs::path shot = home_.path() / "after.png";
  EXPECT_TRUE(wait_until(
      [&] {
        screenshot(x_, shot);
        return pixel(shot, 1090, 770) == "srgb(0,255,0)";
      },
      60s))
      << "page colour " << pixel(shot, 1090, 770);
  EXPECT_FALSE(has_window(x_, "Open a file"));

  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(60s), 0);
  EXPECT_NE(read_text(home_.path() / "log")
                .find("Static dir: " + (prefix / "share/murdal/ui_dist").string()),
            std::string::npos);
}

}  // namespace
