// The two skill trees the program carries, as folders of files with their
// paths relative to the skill folder. Contents are held by the program for
// its whole life.
#pragma once

#include <string_view>
#include <vector>

namespace korvale::board::skill::tree {

struct File {
  std::string_view name;
  std::string_view contents;
};
struct SubDir;
// One folder: its own files, then its sub-folders.
struct Dir {
  std::vector<File> files;
  std::vector<SubDir> dirs;
};
struct SubDir {
  std::string_view name;
  Dir dir;
};

// "korvale-board": SKILL.md, references/cheatsheet.md, evals/evals.json.
const Dir& board();
// "korvale-prompts": SKILL.md, references/tools.md, evals/evals.json.
const Dir& prompts();

}  // namespace korvale::board::skill::tree
