// What the data commands (history, run, baselines, diff, waiver, signoff,
// comment) share: the project-folder argument, --format, JSON and tables.
#pragma once

#include <CLI/CLI.hpp>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "platform/json_text.hpp"

namespace murdal::cli {

// The trailing optional positional PROJECT_ROOT (default: the current directory).
void add_project_root(CLI::App* cmd, std::string& root);
// --format console|json.
void add_format_option(CLI::App* cmd, std::string& format);

// A KiCad project file (board.kicad_pro) stands for the folder that holds it; anything else
// is the folder as given.
std::string project_folder(const std::string& text);

// The project folder, which must exist: Error "Project root does not exist: <text>".
std::filesystem::path existing_project_root(const std::string& text);

// UTF-8, indented by 2, one trailing newline.
void print_json(const Json& value);

// Columns padded to their widest cell; the header line first.
void print_table(std::ostream& out, const std::vector<std::string>& headers,
                 const std::vector<std::vector<std::string>>& rows);

// A JSON value as a table cell: text as is, null as "", anything else as JSON.
std::string cell(const Json& value);

}  // namespace murdal::cli
