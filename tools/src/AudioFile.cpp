// What both audio backends share: whole-file reading and writing on top of
// the block-by-block reader and writer.
#include "AudioFile.h"

#include "WholeFile.h"

namespace plughost {

// Any other enumerator falls to the default branch and is shown as compressed.
const char *sampleFormatName(SampleFormat format) {
  switch (format) {
  case SampleFormat::Float32:
    return "32-bit float";
  case SampleFormat::Pcm16:
    return "16-bit";
  case SampleFormat::Pcm24:
    return "24-bit";
  case SampleFormat::Pcm32:
    return "32-bit";
  case SampleFormat::Default:
    return "default";
  default:
    return "compressed";
  }
}

// Only the three PCM widths count; Float32 and Default do not, and OutputSink counts clipping only
// when this answers true.
bool isIntegerFormat(SampleFormat format) {
  return format == SampleFormat::Pcm16 || format == SampleFormat::Pcm24 ||
         format == SampleFormat::Pcm32;
}

bool readAudioFile(const std::string &path, AudioData &audio, std::string &error) {
  AudioReader reader;
  if (!reader.open(path, error)) {
    return false;
  }
  // The channel list is sized from the file's header before any frame is read, one empty channel
  // per file channel, so the count is fixed before readAllFrames fills them.
  audio.sampleRate = reader.info().sampleRate;
  audio.channels.assign(static_cast<std::size_t>(reader.info().channels), {});
  return readAllFrames(reader, audio, error);
}

bool writeAudioFile(const std::string &path, const std::string &typeName, const AudioData &audio,
                    SampleFormat format, std::string &error) {
  OutputFormat chosen;
  // The empty second argument and the Float32 fallback go to chooseOutputFormat; the writer opens
  // with the chosen format, not the requested one.
  if (!chooseOutputFormat(typeName, std::string(), format, SampleFormat::Float32, chosen, error)) {
    return false;
  }
  AudioWriter writer;
  // && short-circuits: frames are written only when the writer opened, and either step's failure
  // leaves its reason in error.
  return writer.open(path, typeName, chosen, audio.channelCount(), audio.sampleRate, error) &&
         writeAllFrames(writer, audio, error);
}

} // namespace plughost
