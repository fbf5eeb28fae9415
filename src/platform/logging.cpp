#include "platform/logging.hpp"

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <map>
#include <mutex>

namespace murdal::logging {
namespace {

// The level names of the line format: [INFO], [WARNING], [ERROR].
class LevelNameFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    std::string_view name = "INFO";
    switch (msg.level) {
      case spdlog::level::trace:
      case spdlog::level::debug:
        name = "DEBUG";
        break;
      case spdlog::level::warn:
        name = "WARNING";
        break;
      case spdlog::level::err:
        name = "ERROR";
        break;
      case spdlog::level::critical:
        name = "CRITICAL";
        break;
      default:
        break;
    }
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<LevelNameFlag>();
  }
};

std::unique_ptr<spdlog::formatter> line_formatter() {
  auto formatter = std::make_unique<spdlog::pattern_formatter>();
  formatter->add_flag<LevelNameFlag>('*').set_pattern("%Y-%m-%d %H:%M:%S,%e [%*] %n: %v");
  return formatter;
}

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::DEBUG:
      return spdlog::level::debug;
    case Level::INFO:
      return spdlog::level::info;
    case Level::WARNING:
      return spdlog::level::warn;
    case Level::ERROR:
      return spdlog::level::err;
  }
  return spdlog::level::info;
}

// Every logger writes to one distributing sink, so a capture added later sees
// the lines of loggers made before it.
struct Registry {
  std::mutex mutex;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> sink;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
  std::atomic<Level> root_level{Level::INFO};

  Registry() : sink(std::make_shared<spdlog::sinks::dist_sink_mt>()) {
    auto err = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    err->set_formatter(line_formatter());
    sink->add_sink(err);
  }
};

Registry& registry() {
  static Registry* r = new Registry();  // outlives loggers used by static destructors
  return *r;
}

}  // namespace

void Logger::log(Level lvl, std::string_view message) const {
  if (lvl < registry().root_level.load()) return;
  impl_->log(to_spdlog(lvl), "{}", message);
}

Logger get_logger(const std::string& name) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.loggers.find(name);
  if (it == r.loggers.end()) {
    auto made = std::make_shared<spdlog::logger>(name, r.sink);
    made->set_level(spdlog::level::trace);  // the root level filters, in Logger::log
    made->flush_on(spdlog::level::trace);
    it = r.loggers.emplace(name, std::move(made)).first;
  }
  return Logger(it->second);
}

void set_level(Level lvl) { registry().root_level.store(lvl); }
Level level() { return registry().root_level.load(); }

namespace {

class StringSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    text_.append(line.data(), line.size());
  }
  void flush_() override {}

 private:
  std::string text_;
};

}  // namespace

struct Capture::Impl {
  std::shared_ptr<StringSink> sink = std::make_shared<StringSink>();
};

Capture::Capture() : impl_(std::make_unique<Impl>()) {
  impl_->sink->set_formatter(line_formatter());
  registry().sink->add_sink(impl_->sink);
}

Capture::~Capture() { registry().sink->remove_sink(impl_->sink); }

std::string Capture::text() const { return impl_->sink->text(); }

}  // namespace murdal::logging
