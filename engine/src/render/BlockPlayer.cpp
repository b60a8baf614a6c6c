#include "render/BlockPlayer.h"

#include "render/Automation.h"
#include "render/ChannelMap.h"
#include "render/Levels.h"

#include <algorithm>
#include <cmath>

namespace plughost {

BlockPlayer::BlockPlayer(host::PluginInstance &instance, const RenderOptions &options,
                         RenderResult &result, const std::vector<int> &channelMap, int fileChannels,
                         bool overwriting)
    : instance_(instance), options_(options), result_(result), channelMap_(channelMap),
      fileChannels_(fileChannels), mainChannels_(fileChannels), overwriting_(overwriting),
      withTimeline_(!options.csv.empty() || !options.plot.empty()),
      keepMidi_(!options.midi.empty()), in_(result.inputs, options.block),
      out_(result.outputs, options.block) {
  result_.blocksPerOutput.assign(static_cast<std::size_t>(result.outputs), 0);
  instance_.observer = &BlockPlayer::onRequest;
  instance_.observerContext = this;
}

BlockPlayer::~BlockPlayer() {
  if (!stopped_) {
    instance_.observer = nullptr;
    instance_.observerContext = nullptr;
  }
}

void BlockPlayer::onRequest(void *context, const host::RecordedRequest &request, void *) {
  if (request.code == fw::kHostIoChanged) {
    static_cast<BlockPlayer *>(context)->ioChanged_ = true;
  }
}

void BlockPlayer::setIncoming(std::vector<TimedMidiMessage> events) {
  incoming_ = std::move(events);
  nextIncoming_ = 0;
  inRecords_.assign(incoming_.size(), fw::MidiEventRecord{});
  // The list's header is two pointer-sized words, then a pointer per event.
  inList_.assign(2 + std::max<std::size_t>(2, incoming_.size()), 0);
}

void BlockPlayer::forwardTo(BlockPlayer &next) {
  next_ = &next;
  next.previous_ = this;
  next.forwarded_ = true;
  next.incoming_.clear();
  next.incoming_.reserve(kMidiPerBlock);
  next.nextIncoming_ = 0;
  next.inRecords_.assign(kMidiPerBlock, fw::MidiEventRecord{});
  next.inList_.assign(2 + kMidiPerBlock, 0);
}

// An event from the plug-in before this one, for the block about to play,
// kept in frame order (a plug-in's events mostly come in order already).
void BlockPlayer::receive(int64_t frame, const uint8_t bytes[3]) {
  if (incoming_.size() == incoming_.capacity()) {
    ++result_.droppedEvents;
    return;
  }
  incoming_.push_back(TimedMidiMessage{frame, {bytes[0], bytes[1], bytes[2]}});
  for (std::size_t i = incoming_.size() - 1; i > 0 && incoming_[i - 1].frame > frame; --i) {
    std::swap(incoming_[i - 1], incoming_[i]);
  }
}

int32_t BlockPlayer::start(double sampleRate) {
  sampleRate_ = sampleRate;
  beatsPerFrame_ = options_.tempo / 60.0 / sampleRate;
  instance_.transport.tempo = options_.tempo;
  instance_.transport.startBeat = options_.startBeat;
  instance_.setSampleRate(static_cast<float>(sampleRate));
  instance_.setBlockSize(options_.block);
  instance_.resume();
  instance_.clearRecords();
  ioChanged_ = false;
  delay_ = std::max<int32_t>(0, instance_.record()->delaySamples);
  return delay_;
}

bool BlockPlayer::delayChanged(int32_t &delay) {
  // Read after every block: some plug-ins change the figure in their record
  // without telling the host.
  ioChanged_ = false;
  const int32_t now = std::max<int32_t>(0, instance_.record()->delaySamples);
  if (now == delay_) {
    return false;
  }
  delay_ = now;
  delay = now;
  return true;
}

void BlockPlayer::sendIncoming(int64_t startFrame, int32_t n) {
  const std::size_t first = nextIncoming_;
  while (nextIncoming_ < incoming_.size() && incoming_[nextIncoming_].frame < startFrame + n) {
    ++nextIncoming_;
  }
  const std::size_t count = nextIncoming_ - first;
  if (count == 0) {
    return;
  }
  auto *list = reinterpret_cast<fw::EventList *>(inList_.data());
  auto **slots = reinterpret_cast<fw::MidiEventRecord **>(inList_.data() + 2);
  for (std::size_t i = 0; i < count; ++i) {
    const TimedMidiMessage &message = incoming_[first + i];
    fw::MidiEventRecord &record = inRecords_[first + i];
    record.eventType = fw::kEventTypeMidi;
    record.recordBytes = fw::kMidiEventRecordBytes;
    record.frameOffset = static_cast<int32_t>(std::max<int64_t>(0, message.frame - startFrame));
    record.midiBytes[0] = message.bytes[0];
    record.midiBytes[1] = message.bytes[1];
    record.midiBytes[2] = message.bytes[2];
    slots[i] = &record;
  }
  list->eventCount = static_cast<int32_t>(count);
  list->reserved = 0;
  instance_.dispatch(fw::kReqEvents, 0, 0, list);
  result_.eventsIn += static_cast<int64_t>(count);
  if (forwarded_) {
    incoming_.clear(); // keeps its room for the next block's
    nextIncoming_ = 0;
  }
}

// The block's place in time and its input's levels (for the timeline only).
void BlockPlayer::measureInput(const float *file, int32_t n, int64_t startFrame,
                               BlockRecord &block) const {
  block.startFrame = startFrame;
  block.frames = n;
  block.seconds = static_cast<double>(startFrame) / sampleRate_;
  block.beat = options_.startBeat + static_cast<double>(startFrame) * beatsPerFrame_;
  if (file != nullptr && withTimeline_) {
    double sum = 0.0;
    for (int32_t i = 0; i < n; ++i) {
      for (int c = 0; c < mainChannels_; ++c) {
        const float a = std::fabs(file[static_cast<int64_t>(i) * fileChannels_ + c]);
        block.inputPeak = std::max(block.inputPeak, a);
        sum += a;
      }
    }
    block.inputMean =
        static_cast<float>(sum / static_cast<double>(static_cast<int64_t>(n) * mainChannels_));
  }
}

// Automated parameters set to their value at the block's start (only when
// it changed).
void BlockPlayer::applyAutomation(BlockRecord &block) {
  block.paramValues.resize(automation_.size());
  for (std::size_t a = 0; a < automation_.size(); ++a) {
    ParamSetting &setting = automation_[a];
    const float value = automationValue(setting.points, block.seconds);
    if (value != setting.value) {
      instance_.setParam(setting.index, value);
      setting.value = value;
    }
    block.paramValues[a] = value;
  }
}

// The inputs filled, the block's events sent and the plug-in's process
// called on cleared outputs.
void BlockPlayer::process(const float *file, int32_t n, int64_t startFrame) {
  if (previous_ != nullptr) {
    fillInputsFromChannels(channelMap_, previous_->out_.pointers(), fileChannels_, n,
                           in_.pointers());
  } else {
    fillInputs(channelMap_, file, fileChannels_, n, in_.pointers(), mainChannels_);
  }
  // Inputs past a short block are silence (a plug-in that reads them keeps
  // its state clean); outputs past it are guards, a write there is a fault.
  for (int c = 0; c < in_.count(); ++c) {
    std::fill(in_[c] + n, in_[c] + in_.frames(), 0.0f);
  }
  sendIncoming(startFrame, n);
  for (int c = 0; c < out_.count(); ++c) {
    std::fill_n(out_[c], n, 0.0f);
  }
  out_.guardFrom(n);
  if (overwriting_) {
    instance_.processOverwriting(in_.pointers(), out_.pointers(), n);
  } else {
    instance_.processAdding(in_.pointers(), out_.pointers(), n);
  }
}

// False with `error` when the plug-in wrote outside the buffers it was given.
bool BlockPlayer::buffersIntact(int32_t n, std::string &error) {
  int channel = 0, before = 0, after = 0;
  for (auto *buffers : {&out_, &in_}) {
    if (buffers->damaged(buffers == &out_ ? n : in_.frames(), channel, before, after)) {
      error = "the plug-in wrote " +
              (before > 0 ? std::to_string(before) + " samples before the start"
                          : std::to_string(after) + " samples past the end") +
              " of its " + (buffers == &out_ ? "output " : "input ") + std::to_string(channel + 1) +
              " in block " + std::to_string(result_.blocks + 1) + " (" + std::to_string(n) +
              " frames): a write past the block, so the render is stopped and nothing is written";
      return false;
    }
  }
  return true;
}

// The events the plug-in sent in the block: counted, control changes noted,
// kept for the MIDI file within its limits.
void BlockPlayer::collectEvents(BlockRecord &block) {
  std::size_t keptThisBlock = 0;
  for (const auto &received : instance_.events()) {
    const fw::MidiEventRecord &event = received.event;
    if (keepMidi_) {
      if (keptThisBlock < kMidiPerBlock && midi.size() < kMidiInAll) {
        midi.push_back(
            TimedMidiMessage{received.blockStart + event.frameOffset,
                             {event.midiBytes[0], event.midiBytes[1], event.midiBytes[2]}});
        ++keptThisBlock;
      } else {
        ++result_.midiNotKept;
      }
    }
    ++block.events;
    if (next_ != nullptr) {
      // At a frame within the block, whatever offset the plug-in wrote.
      const int64_t offset =
          std::clamp<int64_t>(event.frameOffset, 0, std::max<int32_t>(0, blockFrames_ - 1));
      next_->receive(received.blockStart + offset, event.midiBytes);
    }
    if ((event.midiBytes[0] & 0xF0) == 0xB0) {
      const int controller = event.midiBytes[1] & 0x7F;
      const int value = event.midiBytes[2] & 0x7F;
      block.controlChanges.push_back(ControlChange{controller, value});
      held_ = value;
      ++result_.controlChanges;
      result_.lowestValue = std::min(result_.lowestValue, value);
      result_.highestValue = std::max(result_.highestValue, value);
      if (std::find(result_.controllers.begin(), result_.controllers.end(), controller) ==
          result_.controllers.end()) {
        result_.controllers.push_back(controller);
      }
    }
  }
  result_.events += block.events;
  block.heldControlValue = held_;
  result_.droppedEvents += static_cast<int64_t>(instance_.droppedRecords());
  instance_.clearRecords(); // the host's records stay bounded over long renders
}

// Each output's peak, which outputs carried signal, and whether the loudest
// one moved.
void BlockPlayer::measureOutputs(int32_t n, BlockRecord &block) {
  block.outputPeaks.assign(static_cast<std::size_t>(out_.count()), 0.0f);
  int loudest = 0;
  float loudestPeak = 0.0f;
  for (int c = 0; c < out_.count(); ++c) {
    int64_t nonFinite = 0; // counted where the samples are written
    const float peak = fromBits(peakBits(out_[c], n, nonFinite));
    block.outputPeaks[c] = peak;
    if (peak > 0.0f) {
      ++result_.blocksPerOutput[c];
    }
    if (peak > loudestPeak) {
      loudestPeak = peak;
      loudest = static_cast<int>(c) + 1;
    }
  }
  if (loudest != 0) {
    if (lastLoudest_ != 0 && loudest != lastLoudest_) {
      ++result_.outputMoves;
    }
    lastLoudest_ = loudest;
  }
}

bool BlockPlayer::play(const float *file, int32_t n, int64_t startFrame, BlockRecord &block,
                       std::string &error) {
  blockFrames_ = n;
  // The record may be the last block's, reused: its figures start again.
  block.events = 0;
  block.inputPeak = block.inputMean = 0.0f;
  block.controlChanges.clear();
  measureInput(file, n, startFrame, block);
  applyAutomation(block);
  process(file, n, startFrame);
  if (!buffersIntact(n, error)) {
    return false;
  }
  collectEvents(block);
  measureOutputs(n, block);
  ++result_.blocks;
  return true;
}

bool BlockPlayer::stop() {
  instance_.suspend();
  instance_.observer = nullptr;
  instance_.observerContext = nullptr;
  stopped_ = true;
  return instance_.capability("sendVstMidiEvent") > 0 ||
         instance_.capability("sendVstEvents") > 0 || result_.events > 0;
}

} // namespace plughost
