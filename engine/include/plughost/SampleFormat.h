// How samples are stored in an audio file.
#pragma once

namespace plughost {

// Default, for a written file: the input file's format where the output type
// holds it, otherwise the type's own best choice. Other: a format the engine
// does not write (8-bit, compressed).
enum class SampleFormat { Default, Float32, Pcm16, Pcm24, Pcm32, Other };

} // namespace plughost
