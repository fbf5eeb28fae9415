/*
 * Parses short texts and checks the resulting tree, the unescaped strings and the exact error
 * messages. Trees are flattened into a list of tagged tokens, so one comparison covers order, kind
 * and nesting. Document has two ways in, parse and parse_view, and the tree and error tests run
 * both and expect the same outcome. Nodes are reached through their Document, and the tests keep
 * the text given to parse_view alive while they read them.
 */
#include "adapters/sexpr.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace murdal::adapters::sexpr {
namespace {

// Atoms and strings in document order, lists as "(" ... ")".
void flatten(Node n, std::vector<std::string>& out) {
  if (!n.is_list()) {
    // The tag tells a quoted string from an atom with the same letters and keeps an empty string
    // visible, as "s:".
    out.push_back((n.is_string() ? "s:" : "a:") + std::string(n.text()));
    return;
  }
  out.push_back("(");
  for (Node c : n.children()) flatten(c, out);
  out.push_back(")");
}

TEST(Sexpr, WalksListsAtomsAndStrings) {
  std::string text = "(kicad_sch (version 1)\n  (label \"a b\" (at 1 -2.5 0) hide)\n  () \"\")";
  for (bool view : {false, true}) {
    Document doc = view ? Document::parse_view(text) : Document::parse(text);
    Node root = doc.root();
    EXPECT_EQ(root.head(), "kicad_sch");
    std::vector<std::string> flat;
    flatten(root, flat);
    EXPECT_EQ(flat, (std::vector<std::string>{
                        "(",       "a:kicad_sch", "(", "a:version", "a:1", ")",      "(",
                        "a:label", "s:a b",       "(", "a:at",      "a:1", "a:-2.5", "a:0",
                        ")",       "a:hide",      ")", "(",         ")",   "s:",     ")"}));
    Node label = root.find("label");
    EXPECT_EQ(label.at(1).text(), "a b");
    EXPECT_EQ(label.find("at").at(2).text(), "-2.5");
    EXPECT_TRUE(label.has_atom("hide"));
    EXPECT_FALSE(label.find("at").next_sibling().is_list());
    // Looking up something absent gives a node that can still be asked, so calls can be chained
    // and presence tested once at the end.
    EXPECT_FALSE(root.find("nothing").at(1).present());
    // Index 0 is the head, so index 4 is the empty string: a node that is not a list has an empty
    // head and no children.
    EXPECT_EQ(root.at(4).head(), "");
    EXPECT_FALSE(root.at(4).first_child().present());
    EXPECT_FALSE(root.at(6).present());
  }
}

TEST(Sexpr, GrowsPastItsFirstGuess) {
  std::string text = "(a";
  for (int i = 0; i < 5000; ++i) text += " \"s" + std::to_string(i) + "\"";
  text += ")";
  Document doc = Document::parse_view(text);
  EXPECT_EQ(doc.root().at(5000).text(), "s4999");
  EXPECT_FALSE(doc.root().at(5001).present());
}

TEST(Sexpr, UnescapesStringsWithoutTouchingTheText) {
  // An unknown escape loses its backslash, so \q becomes q.
  const std::string text = "(a \"x\\\"y\\\\z\\n\\t\\r\\q\" \"plain\" \"tail\\\\\")";
  Document doc = Document::parse_view(text);
  EXPECT_EQ(doc.root().at(1).text(), "x\"y\\z\n\t\rq");
  EXPECT_EQ(doc.root().at(2).text(), "plain");
  EXPECT_EQ(doc.root().at(3).text(), "tail\\");
  EXPECT_EQ(text, "(a \"x\\\"y\\\\z\\n\\t\\r\\q\" \"plain\" \"tail\\\\\")");
  // Unescaped strings must survive moving the Document, both for viewed and for owned text.
  Document moved = std::move(doc);
  EXPECT_EQ(moved.root().at(1).text(), "x\"y\\z\n\t\rq");
  Document owned = Document::parse("(b \"s\\\"\")");
  Document moved_owned = std::move(owned);
  EXPECT_EQ(moved_owned.root().head(), "b");
  EXPECT_EQ(moved_owned.root().at(1).text(), "s\"");
}

TEST(Sexpr, ErrorsNameTheLine) {
  struct Case {
    std::string text;
    Limits limits;
    std::string error;
  };
  // Three levels and six elements, where lists count as well as atoms: "(a b c d e)" is exactly
  // six, and one more atom is refused. "(a (b (c)))" reaches both limits at once.
  const Limits tight{3, 6};
  const std::vector<Case> cases = {
      {"", {}, "no expression found at line 1"},
      {" \n\n ", {}, "no expression found at line 3"},
      {"\n)", {}, "unbalanced ')' at line 2"},
      {"(a)\n)", {}, "unbalanced ')' at line 2"},
      {"x (a)", {}, "expected '(' but found text at line 1"},
      {"\n\"s\" (a)", {}, "expected '(' but found a string at line 2"},
      {"(a)\n\n(b)", {}, "unexpected '(' after the expression at line 3"},
      {"(a) x", {}, "unexpected text after the expression at line 1"},
      {"(a)\n\"s\"", {}, "unexpected a string after the expression at line 2"},
      {"(a \"b\nc", {}, "unterminated string at line 2"},
      {"(a \"b\\\n\\\"c\n", {}, "unterminated string at line 3"},
      {"(a \"b\\", {}, "unterminated string at line 1"},
      {"(a\n(b\n", {}, "unexpected end of file (unclosed '(') at line 3"},
      {"(a \"x\\\ny\" \"p\nq\"\n) )", {}, "unbalanced ')' at line 4"},
      {"(a (b (c (d))))", tight, "nesting too deep at line 1"},
      {"\n(a)", {256, 0}, "too many elements at line 2"},
      {"(a b c\nd e f)", tight, "too many elements at line 2"},
      {"(a b c d e \"f\ng\")", tight, "too many elements at line 2"},
      {"(a b c d e \"f\\\ng\")", tight, "too many elements at line 2"},
  };
  for (const Case& c : cases) {
    for (bool view : {false, true}) {
      try {
        if (view) {
          (void)Document::parse_view(c.text, c.limits);
        } else {
          (void)Document::parse(c.text, c.limits);
        }
        // Records the failure without leaving the test, so the remaining cases still run.
        ADD_FAILURE() << "no error for " << c.text;
      } catch (const SyntaxError& e) {
        EXPECT_EQ(std::string(e.what()), c.error) << c.text;
      }
    }
  }
  EXPECT_NO_THROW((void)Document::parse("(a (b (c)))", tight));
  EXPECT_NO_THROW((void)Document::parse("(a b c d e)", tight));
}

}  // namespace
}  // namespace murdal::adapters::sexpr
