#include "modules/remote/mic.hpp"

namespace korvale::remote::mic {

void push(std::string_view) {}

Result<std::string> finish() { return fail("no audio captured"); }

void discard() {}

}  // namespace korvale::remote::mic
