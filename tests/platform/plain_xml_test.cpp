#include "platform/plain_xml.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/xml_differential.hpp"

namespace murdal::plain_xml {
namespace {

using xml_differential::agrees;
using xml_differential::read_plain;
using xml_differential::read_with_expat;

// Every document is read whole and in pieces of 1 and 7 bytes, so tokens
// break at every place.
void expect_reading(const std::string& doc, bool plain_accepts) {
  const auto expat = read_with_expat(doc);
  for (std::size_t chunk : {doc.size() + 1, std::size_t{1}, std::size_t{7}}) {
    const auto plain = read_plain(doc, chunk);
    EXPECT_EQ(plain.accepted, plain_accepts) << doc << " in pieces of " << chunk;
    EXPECT_TRUE(agrees(plain, expat)) << doc << " in pieces of " << chunk;
  }
}

TEST(PlainXml, ReadsWhatSpreadsheetProgramsWriteAsExpatDoes) {
  const char* documents[] = {
      "<a/>",
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
      "<worksheet xmlns=\"u\" xmlns:r=\"v\"><sheetData><row r=\"1\" spans=\"1:2\">"
      "<c r=\"A1\" t=\"inlineStr\"><is><t>F-1</t></is></c><c r=\"B1\" s=\"2\"><v>5</v></c>"
      "</row></sheetData></worksheet>\r\n",
      "\xEF\xBB\xBF<?xml version='1.0' encoding='utf-8'?><x:a x:b='1'></x:a>",
      "<?xml version=\"1.0\"?>\n<a/>\n\n",
      "<?xml version=\"1.0\" standalone='no' ?><a/>",
      // Attribute values: references, tabs and line feeds become spaces, '>' and quotes.
      "<a x=\"1&#9;2&#10;3&#13;\" y='a\tb\nc' z=\"&lt;&gt;&amp;&quot;&apos;\" "
      "w=\"&#x1F600;\xC3\xA9>'\" v='\"]]>'/>",
      // Text: references, non-ASCII, lone brackets, tabs and line feeds.
      "<a>x &amp; y &#65;&#x42;&#x00e9; \xC3\xBC \xF0\x9F\x98\x80 ]] ] > \t\n"
      "\xEF\xBF\xBD\xEF\xBB\xBF</a>",
      "<a  b = \"1\"\n c='2'\r\n ><b/><c></c ><d\t/>tail</a>",
      // Carriage returns: CR LF and a lone CR are a line feed in text, a space in values.
      "<a b='x\r\ny\rz\r'>line\r\nend\r\r\n\rx\r</a>",
      "<r><c><is><r><t>ri</t></r><rPh><t>ph</t></rPh><r><t xml:space=\"preserve\"> ch </t></r>"
      "</is></c></r>",
  };
  for (const char* doc : documents) expect_reading(doc, true);
}

// Outside the subset the reader stops, and what it reported before is what
// expat reports; expat then decides on the rest.
TEST(PlainXml, StopsOutsideItsSubsetHavingReportedOnlyWhatExpatReports) {
  const char* documents[] = {
      // well-formed, but left to expat
      "<a><!-- c --></a>",
      "<a><?pi x?></a>",
      "<a><![CDATA[x]]></a>",
      "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>",
      "<\xC3\xA9/>",
      "<a \xC3\xA9='1'/>",
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>",
      "<?xml-stylesheet href='s'?><a/>",
      "<a:b:c/>",
      "<a>&#00000000065;</a>",
      "<!-- c --><a/>",
      "<a/><!-- c -->",
      // not well-formed
      "<a/><b/>",
      "x<a/>",
      "<a/>x",
      "<a></b>",
      "<a b='1' b='2'/>",
      "<a b='1'c='2'/>",
      "<a>&foo;</a>",
      "<a>&#0;</a>",
      "<a>&#xD800;</a>",
      "<a>&#x110000;</a>",
      "<a>&amp</a>",
      "<a>\xC0\x80</a>",
      "<a>\xED\xA0\x80</a>",
      "<a>\xEF\xBF\xBE</a>",
      "<a>\xF4\x90\x80\x80</a>",
      "<a>\xC3</a>",
      "<a>x]]>y</a>",
      "<a>\x01</a>",
      "<a b='<'/>",
      "<a b=1/>",
      "<a",
      "<a>",
      "<a><b></a>",
      "",
      "   ",
      "<?xml version=\"1.1\"?><a/>",
      "<?xml version='1.0'encoding='UTF-8'?><a/>",
      "<?xml version='1.0' encoding='UTF-8'standalone='yes'?><a/>",
      " <?xml version='1.0'?><a/>",
      "\xEF\xBB\xBF\xEF\xBB\xBF<a/>",
      "<?xml version=\"1.0\" encoding?><a/>",
      "<?xml version='1.0' standalone='yes' encoding='UTF-8'?><a/>",
      "<?xml encoding='UTF-8'?><a/>",
      "<?xml version='1.0' version='1.0'?><a/>",
      "<?xml version='1.0' encoding='UTF-8' ?><a/>t",
      "<a/ >",
      "</a>",
      "<a>text",
  };
  for (const char* doc : documents) expect_reading(doc, false);

  std::string many = "<a";
  for (int i = 0; i < 33; ++i) many += " x" + std::to_string(i) + "='1'";
  expect_reading(many + "/>", false);
}

// Random documents built from the pieces that matter: whatever the reader
// reports agrees with expat.
TEST(PlainXml, AgreesWithExpatOnRandomDocuments) {
  const char* pieces[] = {"<a>",
                          "</a>",
                          "<b x='1'>",
                          "</b>",
                          "<c/>",
                          "text",
                          " ",
                          "&amp;",
                          "&#65;",
                          "&bad;",
                          "\r",
                          "\n",
                          "\t",
                          "]]>",
                          "]",
                          "\xC3\xA9",
                          "\xC3",
                          "<!--x-->",
                          "'",
                          "\"",
                          "=",
                          "<?xml version='1.0'?>",
                          "\xEF\xBB\xBF",
                          "<d y=\"&lt;\" z='2'>",
                          "</d>"};
  std::mt19937 random(20261215);
  for (int n = 0; n < 3000; ++n) {
    std::string doc;
    const int length = static_cast<int>(random() % 12);
    for (int i = 0; i < length; ++i) doc += pieces[random() % std::size(pieces)];
    const auto expat = read_with_expat(doc);
    for (std::size_t chunk : {doc.size() + 1, std::size_t{3}})
      EXPECT_TRUE(agrees(read_plain(doc, chunk), expat)) << doc;
  }
}

// A handler's exception leaves the reader as it is thrown.
TEST(PlainXml, PassesHandlerExceptionsThrough) {
  struct Throwing final : Handler {
    void start(const char*, const char**) override { throw std::runtime_error("stop"); }
    void end(const char*) override {}
    void text(std::string_view) override {}
  } handler;
  Reader reader(handler);
  EXPECT_THROW(reader.feed("<a/>"), std::runtime_error);
}

}  // namespace
}  // namespace murdal::plain_xml
