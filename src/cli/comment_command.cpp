// `murdal comment add|list|delete`: review comments on a finding, a run or the
// project, through the same comment service as the HTTP interface.
#include <iostream>
#include <memory>

#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "services/comment_service.hpp"

namespace murdal::cli {
namespace {

// One set of fields serves the three subcommands: add and list both fill target_type, target_id
// and run_id. The App pointers let run() ask which subcommand was parsed.
struct Options {
  std::string project_root = ".";
  std::string format = "console";
  std::string target_type, target_id, author, body, run_id, comment_id;
  CLI::App* add = nullptr;
  CLI::App* list = nullptr;
  CLI::App* remove = nullptr;
};

// A comment c1 by ann on run r1, made in that run, prints its id, time and author, then "[run r1]
// run r1", with the body indented on the next line. Without a target id the brackets hold just the
// type, as in "[general]".
void print_comment(const Json& c) {
  std::cout << cell(c["comment_id"]) << "  " << cell(c["created_at"]) << "  " << cell(c["author"])
            << "  [" << cell(c["target_type"]);
  if (!cell(c["target_id"]).empty()) std::cout << " " << cell(c["target_id"]);
  std::cout << "]";
  if (!cell(c["run_id"]).empty()) std::cout << "  run " << cell(c["run_id"]);
  if (c["status"] != "active") std::cout << "  (" << cell(c["status"]) << ")";
  std::cout << "\n  " << cell(c["body"]) << "\n" << std::flush;
}

void show(const Options& o, const Json& comment) {
  if (o.format == "json") {
    print_json(comment);
  } else {
    print_comment(comment);
  }
}

int run(const Options& o) {
  services::CommentService service(existing_project_root(o.project_root));
  if (o.add->parsed()) {
    show(o, service.create_comment(o.target_type, o.target_id, o.author, o.body, o.run_id));
    return 0;
  }
  if (o.list->parsed()) {
    Json comments = service.list_comments(o.target_type, o.target_id, o.run_id);
    // The format is tested before emptiness, so JSON output stays an object with a "comments" key
    // even when nothing matches.
    if (o.format == "json") {
      Json body = Json::object();
      body["comments"] = comments;
      print_json(body);
    } else if (comments.empty()) {
      std::cout << "No comments.\n";
    } else {
      for (const Json& c : comments) print_comment(c);
    }
    return 0;
  }
  // Reached only for delete, since exactly one subcommand must be given and the other two have
  // returned. An empty optional becomes an error naming the id.
  std::optional<Json> deleted = service.delete_comment(o.comment_id);
  if (!deleted) throw Error("Comment not found: " + o.comment_id);
  show(o, *deleted);
  return 0;
}

}  // namespace

Runner add_comment_command(CLI::App& app) {
  auto o = std::make_shared<Options>();
  CLI::App* cmd = app.add_subcommand("comment", "Review comments");
  // Exactly one subcommand is required; run() relies on this when it treats whatever is neither
  // add nor list as delete.
  cmd->require_subcommand(1);

  o->add = cmd->add_subcommand("add", "Comment on a finding, a run or the project");
  o->add->add_option("--target-type", o->target_type, "What the comment is about")
      ->required()
      ->check(CLI::IsMember({"violation", "run", "general"}));
  o->add->add_option("--target-id", o->target_id,
                     "Finding key (violation), run id (run), or any text (general)");
  o->add->add_option("--author", o->author, "Who writes")->required();
  o->add->add_option("--body", o->body, "The comment text")->required();
  o->add->add_option("--run-id", o->run_id, "The run the comment was made in");

  o->list = cmd->add_subcommand("list", "List the active comments");
  o->list->add_option("--target-type", o->target_type, "Filter by target (with --target-id)");
  o->list->add_option("--target-id", o->target_id, "Filter by target (with --target-type)");
  o->list->add_option("--run-id", o->run_id, "Filter by run");

  o->remove = cmd->add_subcommand("delete", "Withdraw a comment (it stays on disk as deleted)");
  o->remove->add_option("COMMENT_ID", o->comment_id, "Comment id")->required();

  // The three subcommands bind the same two variables, which cannot clash because only one of them
  // is parsed.
  for (CLI::App* sub : {o->add, o->list, o->remove}) {
    add_project_root(sub, o->project_root);
    add_format_option(sub, o->format);
  }
  // CLI11 writes parsed values into the fields of *o after this function has returned. The
  // captured shared_ptr keeps them alive, so the caller must hold the runner until parsing is
  // done.
  return [o] { return run(*o); };
}

}  // namespace murdal::cli
