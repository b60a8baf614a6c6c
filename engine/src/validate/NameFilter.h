// Choosing tests by name with --only and --skip.
#pragma once

#include <memory>
#include <string>

namespace plughost::validate {

class NameFilter {
public:
  NameFilter();
  ~NameFilter();
  // ECMAScript regular expressions, matched anywhere in a name; "" for none.
  // False with a reason when either is not a valid expression.
  bool set(const std::string &only, const std::string &skip, std::string &error);
  bool chooses(const std::string &name) const;

private:
  struct Expressions;
  std::unique_ptr<Expressions> expressions_;
};

} // namespace plughost::validate
