// The render's calls over the engine's streaming render, its checks and its
// report.
#include "plughost/Render.h"

#include "files/OutputFiles.h"
#include "render/ChainFile.h"
#include "render/Render.h"
#include "render/RenderRequest.h"
#include "render/Report.h"

namespace plughost {

// Each call below hands its work to the engine's own function of the same purpose and passes its
// answer straight back, with no checks of its own.
bool checkRenderOptions(const RenderOptions &options, std::string &error) {
  return checkOptions(options, error);
}

bool checkSource(const RenderOptions &options, std::string &error) {
  return checkHasSource(options, error);
}

bool isStandardOutputName(const std::string &path) { return isStandardOutputPath(path); }

// renderFile answers false with a reason in `error`, and that reason becomes the thrown Error; on
// success the result it filled is returned.
RenderResult render(const RenderOptions &options) {
  RenderResult result;
  std::string error;
  if (!renderFile(options, result, error)) {
    throw Error(error);
  }
  return result;
}

std::string renderSummary(const RenderOptions &options, const RenderResult &result) {
  return summaryText(options, result);
}

std::string renderJson(const RenderOptions &options, const RenderResult &result) {
  return summaryJson(options, result);
}

RenderOptions readChainFile(const std::string &path) {
  RenderOptions options;
  std::string error;
  // The three-argument readChainFile fills `options` or leaves a reason in `error`, which is
  // thrown as an Error.
  if (!plughost::readChainFile(path, options, error)) {
    throw Error(error);
  }
  return options;
}

std::string chainFileJson(const RenderOptions &options) { return chainFileText(options); }

void saveChainFile(const std::string &path, const RenderOptions &options) {
  std::string error;
  // A failed write throws an Error carrying writeChainFile's reason; success returns nothing.
  if (!writeChainFile(path, options, error)) {
    throw Error(error);
  }
}

} // namespace plughost
