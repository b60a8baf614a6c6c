// libFuzzer target: the reader of the interface's preset files (.fxp, .fxb)
// on any bytes. It refuses with one line of reason, or takes the file; a
// file it takes is written back and read again, which must give the same
// bytes, so that whatever it writes it reads.
#include "preset/PresetFile.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

[[noreturn]] void finding(const std::string &what) {
  std::fprintf(stderr, "FINDING: %s\n", what.c_str());
  std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  plughost::PresetFile file;
  std::string error;
  if (!plughost::parsePreset(data, size, file, error)) {
    if (error.empty() || error.find('\n') != std::string::npos) {
      finding("a refusal without one line of reason: '" + error + "'");
    }
    return 0;
  }
  const std::vector<uint8_t> written = plughost::serializePreset(file);
  plughost::PresetFile again;
  if (!plughost::parsePreset(written.data(), written.size(), again, error)) {
    finding("a file read and written back is refused: " + error);
  }
  if (plughost::serializePreset(again) != written) {
    finding("a file written back reads differently");
  }
  return 0;
}
