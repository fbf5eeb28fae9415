// The plain XML reader against expat on one document: the events each reports
// (texts joined), and whether the plain reader's are the ones expat reports.
// Shared by the unit test and the fuzz target.
#pragma once

#include <expat.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/plain_xml.hpp"

namespace murdal::xml_differential {

// "<name a=v ...", ">name", "'text".
using Events = std::vector<std::string>;

class Recorder final : public plain_xml::Handler {
 public:
  Events events;

  void start(const char* name, const char** atts) override {
    std::string e = std::string("<") + name;
    for (; *atts != nullptr; atts += 2) e += std::string(" ") + atts[0] + "=" + atts[1];
    events.push_back(std::move(e));
  }
  void end(const char* name) override { events.push_back(std::string(">") + name); }
  void text(std::string_view piece) override {
    if (events.empty() || events.back()[0] != '\'') events.push_back("'");
    events.back() += piece;
  }
};

struct Reading {
  Events events;
  bool accepted = false;  // the whole document: for expat, well-formed and not refused
};

// expat as the workbook reader sets it up: namespaces off, a DTD refused.
inline Reading read_with_expat(std::string_view doc) {
  struct Run {
    Recorder recorder;
    XML_Parser parser;
  } run{{}, XML_ParserCreate(nullptr)};
  XML_SetUserData(run.parser, &run);
  XML_SetElementHandler(
      run.parser,
      [](void* r, const XML_Char* name, const XML_Char** atts) {
        static_cast<Run*>(r)->recorder.start(name, atts);
      },
      [](void* r, const XML_Char* name) { static_cast<Run*>(r)->recorder.end(name); });
  XML_SetCharacterDataHandler(run.parser, [](void* r, const XML_Char* s, int len) {
    static_cast<Run*>(r)->recorder.text({s, static_cast<std::size_t>(len)});
  });
  XML_SetStartDoctypeDeclHandler(
      run.parser, [](void* r, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        XML_StopParser(static_cast<Run*>(r)->parser, XML_FALSE);
      });
  XML_SetParamEntityParsing(run.parser, XML_PARAM_ENTITY_PARSING_NEVER);
  const bool ok =
      XML_Parse(run.parser, doc.data(), static_cast<int>(doc.size()), XML_TRUE) == XML_STATUS_OK;
  XML_ParserFree(run.parser);
  return {std::move(run.recorder.events), ok};
}

// The plain reader, fed `chunk` bytes at a time.
inline Reading read_plain(std::string_view doc, std::size_t chunk) {
  Recorder recorder;
  plain_xml::Reader reader(recorder);
  bool going = true;
  for (std::size_t at = 0; going && at < doc.size(); at += chunk)
    going = reader.feed(doc.substr(at, chunk));
  const bool accepted = going && reader.finish();
  return {std::move(recorder.events), accepted};
}

// What the plain reader reported is what expat reports up to there, and a
// document it takes whole, expat takes whole with the same events. Its last
// text may stop short of expat's: the rest of the run was never vouched for.
inline bool agrees(const Reading& plain, const Reading& expat) {
  if (plain.accepted) return expat.accepted && plain.events == expat.events;
  if (plain.events.size() > expat.events.size()) return false;
  for (std::size_t i = 0; i < plain.events.size(); ++i) {
    const std::string& p = plain.events[i];
    const std::string& e = expat.events[i];
    const bool last = i + 1 == plain.events.size();
    if (p != e && !(last && p[0] == '\'' && e.starts_with(p))) return false;
  }
  return true;
}

}  // namespace murdal::xml_differential
