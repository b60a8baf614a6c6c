// How samples are stored in an audio file, and the audio files this build
// reads and writes.
#pragma once

#include <string>

namespace plughost {

// Which library reads and writes audio files in this build.
const char *audioBackendName();

// The output types this build writes, for help texts: "wav, flac, ...".
std::string writableTypeNames();

// Default, for a written file: the input file's format where the output type
// holds it, otherwise the type's own best choice. Other: a format the engine
// does not write (8-bit, compressed).
enum class SampleFormat { Default, Float32, Pcm16, Pcm24, Pcm32, Other };

} // namespace plughost
