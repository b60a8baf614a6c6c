// render() over the engine's streaming render.
#include "plughost/Render.h"

#include "render/Render.h"

namespace plughost {

RenderResult render(const RenderOptions &options) {
  RenderResult result;
  std::string error;
  if (!renderFile(options, result, error)) {
    throw Error(error);
  }
  return result;
}

} // namespace plughost
