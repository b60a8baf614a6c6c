// libstdc++ 12's regex compiler draws a false -Wmaybe-uninitialized in
// optimised sanitizer builds; it is kept to this file.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "validate/NameFilter.h"

#include <regex>

namespace plughost::validate {

// Keeps whether each expression is in force apart from the compiled regex, because an empty option
// string means that filter is off rather than an expression to match.
struct NameFilter::Expressions {
  bool hasOnly = false, hasSkip = false;
  std::regex only, skip;
};

NameFilter::NameFilter() : expressions_(new Expressions) {}
NameFilter::~NameFilter() = default;

// An empty string switches its filter off and its regex is not compiled. A std::regex_error from
// compiling either expression becomes the text in `error`, prefixed with the option names, and the
// answer is false.
bool NameFilter::set(const std::string &only, const std::string &skip, std::string &error) {
  try {
    expressions_->hasOnly = !only.empty();
    expressions_->hasSkip = !skip.empty();
    if (expressions_->hasOnly) {
      expressions_->only = std::regex(only, std::regex::ECMAScript);
    }
    if (expressions_->hasSkip) {
      expressions_->skip = std::regex(skip, std::regex::ECMAScript);
    }
  } catch (const std::regex_error &e) {
    error = std::string("not a valid regular expression for --only or --skip: ") + e.what();
    return false;
  }
  return true;
}

// Uses regex_search, so a match anywhere in the name counts. For example, --only "process" chooses
// "process-basic", and adding --skip "basic" then drops it. A name must pass both filters.
bool NameFilter::chooses(const std::string &name) const {
  return (!expressions_->hasOnly || std::regex_search(name, expressions_->only)) &&
         (!expressions_->hasSkip || !std::regex_search(name, expressions_->skip));
}

} // namespace plughost::validate
