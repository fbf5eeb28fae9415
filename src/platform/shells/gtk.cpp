// The window shell on Linux: a GTK 3 window holding a WebKitGTK 4.1 web view.
// The bridge object is a script injected before the page's own, whose
// operations post their name to a script message handler that answers with a
// value; the page sees that answer as the promise's result.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cctype>
#include <mutex>

#include "platform/window_shell.hpp"

namespace murdal::window_shell {
namespace {

// Three places must agree on this name: the handler registration, the detail of the signal that
// on_message is connected to, and the messageHandlers lookup in the injected script.
constexpr const char* MESSAGE_HANDLER = "murdal_bridge";

// A string GLib allocated, freed on scope exit.
struct OwnedText {
  gchar* text;
  ~OwnedText() { g_free(text); }
};

bool is_identifier(const std::string& name) {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '$') return false;
  }
  return true;
}

// scheme://host[:port] of an http(s) address; empty for anything else.
std::string origin_of(const std::string& url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return {};
  const std::string scheme = url.substr(0, scheme_end);
  if (scheme != "http" && scheme != "https") return {};
  // The search starts behind "://", at index 7 for "http", so the scheme's own slashes do not
  // count as a path. Without a path the result is npos and substr keeps the whole text.
  const auto path = url.find_first_of("/?#", scheme_end + 3);
  return url.substr(0, path);
}

bool same_origin(const std::string& url, const std::string& origin) {
  // An empty origin equals nothing, not even another empty one. A window whose own address is not
  // http(s) therefore has all its bridge messages refused.
  return !origin.empty() && origin_of(url) == origin;
}

// The script that defines window.<bridge> before the page runs. The names are
// checked identifiers, so they can be written into the source as they are.
std::string bridge_script(const WindowOptions& options) {
  std::string members;
  for (const auto& op : options.operations) {
    // An operation named pick adds `pick: () => post("pick"), `; JavaScript allows the comma left
    // after the last member.
    members += op.name + ": () => post(\"" + op.name + "\"), ";
  }
  // defineProperty makes the property read-only by default and freeze fixes its members, so page
  // scripts cannot swap an operation for another function.
  return "(() => {\n"
         "  const handler = window.webkit.messageHandlers." +
         std::string(MESSAGE_HANDLER) +
         ";\n"
         "  const post = (name) => handler.postMessage(name);\n"
         "  Object.defineProperty(window, \"" +
         options.bridge_name + "\", {value: Object.freeze({" + members +
         "}), enumerable: true});\n"
         "})();\n";
}

// GTK matches patterns by case; "*.xlsx" should also find "BOARD.XLSX".
std::string caseless_pattern(const std::string& pattern) {
  std::string out;
  for (char c : pattern) {
    const auto u = static_cast<unsigned char>(c);
    // Each letter becomes a bracket pair, so "*.xlsx" turns into "*.[xX][lL][sS][xX]"; wildcards,
    // dots and digits are copied and keep their meaning.
    if (std::isalpha(u)) {
      out += '[';
      out += static_cast<char>(std::tolower(u));
      out += static_cast<char>(std::toupper(u));
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

void check_options(const WindowOptions& options) {
  if (!is_identifier(options.bridge_name))
    throw WindowShellError("bridge name is not an identifier: " + options.bridge_name);
  for (const auto& op : options.operations) {
    if (!is_identifier(op.name))
      throw WindowShellError("bridge operation is not an identifier: " + op.name);
  }
}

// Signal handlers and the idle source hold this object's address as a raw pointer, so it must stay
// where it is while they can run. window_ and view_ are null once the window is destroyed, and
// dialog_ is set only while run_chooser is at work. The mutex guards close_source_ alone; the
// widget pointers are for the thread that runs GTK.
class GtkShellWindow final : public Window {
 public:
  // origin_ reads options_, not the moved-from parameter, which works because options_ is declared
  // first. build_view has to come before build_window, which puts view_ into the window.
  explicit GtkShellWindow(WindowOptions options)
      : options_(std::move(options)), origin_(origin_of(options_.url)) {
    build_view();
    build_window();
  }

  ~GtkShellWindow() override {
    std::lock_guard lock(close_mutex_);
    // A close still waiting in the main loop would call into a destroyed object, so it is removed
    // first. Destroying the window then runs on_destroy on this thread; that handler must not take
    // close_mutex_, which is held here.
    if (close_source_ != 0) g_source_remove(close_source_);
    close_source_ = 0;
    if (window_ != nullptr) gtk_widget_destroy(window_);
  }

  // Blocks until on_destroy quits the main loop. The load is only started here and proceeds inside
  // that loop.
  void run() override {
    gtk_widget_show_all(window_);
    webkit_web_view_load_uri(view_, options_.url.c_str());
    gtk_main();
  }

  void close() override {
    // Only queues close_now on the main loop, and calls made while one is queued add nothing. The
    // lock is held until the source id is stored: otherwise close_now could run first and clear
    // close_source_, and the late id would make every later close return early.
    std::lock_guard lock(close_mutex_);
    if (close_source_ != 0) return;
    close_source_ = g_idle_add(
        [](gpointer self) -> gboolean {
          static_cast<GtkShellWindow*>(self)->close_now();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  std::optional<std::string> choose_folder() override {
    return run_chooser(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "Choose a folder", {});
  }

  std::optional<std::string> choose_file(const std::vector<std::string>& filters) override {
    return run_chooser(GTK_FILE_CHOOSER_ACTION_OPEN, "Open a file", filters);
  }

 private:
  void build_view() {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string script = bridge_script(options_);
    // The script goes into the top frame only, so embedded frames get no bridge object. The two
    // null lists set no address limits; operation_for checks the page's origin when a message
    // arrives.
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, MESSAGE_HANDLER,
                                                                           nullptr);
    const std::string signal =
        std::string("script-message-with-reply-received::") + MESSAGE_HANDLER;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(&GtkShellWindow::on_message), this);

    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
    g_object_unref(content);  // the view holds it
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkShellWindow::on_decide_policy), this);
  }

  void build_window() {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), options_.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), options_.width, options_.height);
    GdkGeometry hints{};
    hints.min_width = options_.min_width;
    hints.min_height = options_.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    // delete-event asks whether the window may close and can be refused; destroy reports that it
    // is going. The destructor's gtk_widget_destroy raises only the second.
    g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkShellWindow::on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(&GtkShellWindow::on_destroy), this);
  }

  void close_now() {
    {
      // The lock ends with this block because close() below takes the same non-recursive mutex.
      // Clearing the id first is what lets that call queue another round.
      std::lock_guard lock(close_mutex_);
      close_source_ = 0;
    }
    if (dialog_ != nullptr) {
      // Cancel the dialog first; the window closes once its call has answered.
      gtk_dialog_response(GTK_DIALOG(dialog_), GTK_RESPONSE_CANCEL);
      // The response only makes gtk_dialog_run return; dialog_ stays set until run_chooser has
      // finished. Each round that still finds it set queues another, and the first to find it null
      // closes the window.
      close();
      return;
    }
    if (window_ != nullptr) gtk_window_close(GTK_WINDOW(window_));
  }

  std::optional<std::string> run_chooser(GtkFileChooserAction action, const char* title,
                                         const std::vector<std::string>& filters) {
    if (dialog_ != nullptr || window_ == nullptr) return std::nullopt;  // one dialog at a time
    const bool folder = action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    dialog_ = gtk_file_chooser_dialog_new(title, GTK_WINDOW(window_), action, "_Cancel",
                                          GTK_RESPONSE_CANCEL, folder ? "_Select" : "_Open",
                                          GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog_);
    gtk_file_chooser_set_select_multiple(chooser, FALSE);
    // Limits the choice to local files, since the result is handed back as a file system path.
    gtk_file_chooser_set_local_only(chooser, TRUE);
    for (const auto& text : filters) {
      const FileFilter parsed = parse_file_filter(text);
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, text.c_str());
      for (const auto& pattern : parsed.patterns)
        gtk_file_filter_add_pattern(filter, caseless_pattern(pattern).c_str());
      gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
    std::optional<std::string> chosen;
    // This runs a nested main loop, so page messages, close requests and delete events still
    // arrive while the dialog is open. That is why a second chooser call is turned away above and
    // why closing has to look at dialog_.
    if (gtk_dialog_run(GTK_DIALOG(dialog_)) == GTK_RESPONSE_ACCEPT) {
      OwnedText name{gtk_file_chooser_get_filename(chooser)};
      if (name.text != nullptr && *name.text != '\0') chosen = name.text;
    }
    // The name is read before this, because chooser is the same widget as dialog_. Clearing the
    // pointer afterwards lets a waiting close go ahead.
    gtk_widget_destroy(dialog_);
    dialog_ = nullptr;
    return chosen;
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    JSCContext* context = jsc_value_get_context(value);
    const BridgeOperation* op = self->operation_for(value);
    if (op == nullptr) {
      webkit_script_message_reply_return_error_message(reply, "no such operation");
      return TRUE;
    }
    std::optional<std::string> answer;
    try {
      // The call may open a chooser and so return only after the user has answered. Its exceptions
      // are turned into a rejected promise here, as they must not unwind through the C code that
      // called this handler.
      answer = op->call(*self);
    } catch (const std::exception& e) {
      webkit_script_message_reply_return_error_message(reply, e.what());
      return TRUE;
    }
    // No answer becomes null, so the page can tell a cancelled dialog from an empty string.
    JSCValue* result =
        answer ? jsc_value_new_string(context, answer->c_str()) : jsc_value_new_null(context);
    webkit_script_message_reply_return_value(reply, result);
    g_object_unref(result);
    return TRUE;
  }

  // The operation a message names, when it comes from the window's own page.
  const BridgeOperation* operation_for(JSCValue* value) const {
    // The address is the one the view shows when the message arrives, not the one first loaded. A
    // foreign page, a value that is not a string and an unknown name all give nullptr, which
    // on_message answers with the same error.
    const gchar* uri = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
    if (uri == nullptr || !same_origin(uri, origin_) || !jsc_value_is_string(value)) return nullptr;
    OwnedText name{jsc_value_to_string(value)};
    for (const auto& op : options_.operations) {
      if (op.name == name.text) return &op;
    }
    return nullptr;
  }

  // The window shows only its own page: other addresses go to the user's
  // browser when the user followed a link, and nowhere otherwise.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    // FALSE leaves the decision to WebKit. Responses must leave here, since their decision object
    // is not the navigation type the cast below needs.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* self = static_cast<GtkShellWindow*>(data);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const gchar* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string uri = raw != nullptr ? raw : "";
    const bool own = same_origin(uri, self->origin_) || uri == "about:blank";
    // An own address opens in this view only. Asked for in a new window it falls through and is
    // ignored, and `own` also keeps it from the browser.
    if (own && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    webkit_policy_decision_ignore(decision);
    // origin_of is empty for anything but http(s), so a link with another scheme is never passed
    // to the desktop.
    if (!origin_of(uri).empty() && !own && webkit_navigation_action_is_user_gesture(action))
      gtk_show_uri_on_window(GTK_WINDOW(self->window_), uri.c_str(), GDK_CURRENT_TIME, nullptr);
    return TRUE;
  }

  // Closing the window while a dialog is open cancels the dialog first, so
  // the page's call is answered before the page goes.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    // With no dialog, FALSE lets GTK destroy the window. Otherwise the event is swallowed and
    // close() asks again from the main loop.
    if (self->dialog_ == nullptr) return FALSE;
    self->close();
    return TRUE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    // GTK is disposing of both widgets, so the pointers are cleared for the null checks in
    // close_now, run_chooser, operation_for and the destructor.
    self->window_ = nullptr;
    self->view_ = nullptr;
    gtk_main_quit();
  }

  WindowOptions options_;
  std::string origin_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* dialog_ = nullptr;
  std::mutex close_mutex_;
  // Zero means no close is queued; GLib's source ids are greater than zero.
  guint close_source_ = 0;
};

}  // namespace

bool available() { return true; }

std::unique_ptr<Window> make_window(const WindowOptions& options) {
  // Names are checked before the flag below is set, so a refused name does not use up the
  // process's one window.
  check_options(options);
  static std::atomic<bool> made{false};
  // exchange returns the earlier value, so of several callers exactly one sees false. The flag is
  // not reset when a later step throws.
  if (made.exchange(true)) throw WindowShellError("a window was already made in this process");
  if (g_get_prgname() == nullptr) g_set_prgname("murdal-app");  // names the web view's data folders
  // Unlike gtk_init, this returns false instead of ending the process, so the failure can be
  // thrown to the caller.
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* x11 = g_getenv("DISPLAY");
    const char* wayland = g_getenv("WAYLAND_DISPLAY");
    if ((x11 == nullptr || *x11 == '\0') && (wayland == nullptr || *wayland == '\0'))
      throw WindowShellError("No display to show a window on (DISPLAY is not set)");
    // At least one of the two variables is non-empty here, so wayland is not null when x11 is
    // passed over.
    throw WindowShellError(std::string("Cannot open the display ") +
                           (x11 != nullptr && *x11 != '\0' ? x11 : wayland));
  }
  return std::make_unique<GtkShellWindow>(options);
}

}  // namespace murdal::window_shell
