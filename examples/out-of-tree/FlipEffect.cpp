#include "FlipEffect.h"

namespace flip {

namespace {

// Real-time: each frame's inputs are read before its outputs are written, so
// the host may pass the same buffers for both.
template <bool Adding>
void flipBlock(float **inputs, float **outputs, float factor, int32_t frames) {
  for (int32_t i = 0; i < frames; ++i) {
    const float left = inputs[0][i] * factor;
    const float right = inputs[1][i] * factor;
    if (Adding) {
      outputs[0][i] += left;
      outputs[1][i] += right;
    } else {
      outputs[0][i] = left;
      outputs[1][i] = right;
    }
  }
}

} // namespace

FlipEffect::FlipEffect(fw::HostCallback host) : Effect(host) {
  setInputCount(2);
  setOutputCount(2);
  setEffectId(fw::fourCharCode('F', 'l', 'i', 'p'));
  declareOverwriting(true);
}

void FlipEffect::setParamValue(int32_t index, float value) {
  if (isParam(index)) {
    flip = value;
  }
}

float FlipEffect::getParamValue(int32_t index) {
  return isParam(index) ? static_cast<float>(flip) : 0.0f;
}

// An on/off display: the effect's own text, at most kParamDisplayBytes.
void FlipEffect::copyOwnDisplay(int32_t, char *text) {
  fw::copyText(text, flip >= 0.5f ? "on" : "off", fw::kParamDisplayBytes);
}

void FlipEffect::processAdding(float **inputs, float **outputs, int32_t frames) {
  flipBlock<true>(inputs, outputs, flip >= 0.5f ? -1.0f : 1.0f, frames);
}

void FlipEffect::processOverwriting(float **inputs, float **outputs, int32_t frames) {
  flipBlock<false>(inputs, outputs, flip >= 0.5f ? -1.0f : 1.0f, frames);
}

} // namespace flip
