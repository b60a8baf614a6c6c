// The one exception the engine's API throws.
#pragma once

#include <stdexcept>
#include <string>

namespace plughost {

// Every failure of an API call: a plug-in not found or not loadable, a value
// the plug-in does not show, a call against its contract (a block longer
// than the block size, an index out of range). what() is one printable line
// (control characters escaped), as the tool prints it after
// "plughost: error: ". A call that throws leaves its object usable.
class Error : public std::runtime_error {
public:
  explicit Error(const std::string &message);
};

// A plug-in hosted in a child process that crashed, hung past its time
// limit or broke the protocol: what() says which, with its signal or
// exception code and what it was doing. The Plugin stays unusable (every
// call throws this again) until Plugin::reopen().
class PluginCrashed : public Error {
public:
  using Error::Error;
};

} // namespace plughost
