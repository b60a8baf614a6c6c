/*
 * Implements QERN's parameters, programs, displays and outgoing control changes; the per-block
 * processing lives in the header. Each of the 16 programs stores its own controller value, gain
 * and name, while the shared live values are what processing reads. setParamValue writes both and
 * derives the controller number, so a program switch only needs to replay the stored values
 * through it. The constructor selects program 0 for that reason. sendControlChange is the one path
 * by which a measured level reaches the host.
 */
#include "ControllerEffect.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace controller {

// One row per controller number 0 to 126, used by the display of parameter 0.
constexpr const char *controllerNames[kControllerNameCount] = {
    "Banksel",      "Modulation",   "Breath",       "#3",           "Foot",         "Portamento",
    "DataEntry",    "Volume",       "Balance",      "#9",           "Pan",          "Expression",
    "GenPurp1",     "GenPurp2",     "GenPurp3",     "GenPurp4",     "#16",          "#17",
    "#18",          "#19",          "#20",          "#21",          "#22",          "#23",
    "#24",          "#25",          "#26",          "#27",          "#28",          "#29",
    "#30",          "#31",          "BankSelLSB",   "Mod LSB",      "BreathLSB",    "FootLSB",
    "PortaLSB",     "DataEntLSB",   "VolumeLSB",    "BalanceLSB",   "#40",          "Pan LSB",
    "Expr LSB",     "#43",          "#44",          "#45",          "#46",          "#47",
    "#48",          "#49",          "#50",          "#51",          "#52",          "#53",
    "#54",          "#55",          "#56",          "#57",          "#58",          "#59",
    "#60",          "#61",          "#62",          "#63",          "Sustain",      "Porta On/Off",
    "Sostenuto",    "Soft pedal",   "Legato fs",    "Hold 2",       "Sound var",    "Harmonique",
    "Release time", "Attack time",  "Cut-off",      "#75",          "#76",          "#77",
    "#78",          "#79",          "GenPurp5",     "GenPurp6",     "GenPurp7",     "GenPurp8",
    "Porta ",       "#85",          "#86",          "#87",          "#88",          "#89",
    "#90",          "ExtFx1 Depth", "ExtFx2 Depth", "ExtFx3 Depth", "ExtFx4 Depth", "ExtFx5 Depth",
    "Data inc",     "Data dec",     "Nrpn LSB",     "Nrpn MSB",     "Rpn LSB",      "Rpn MSB",
    "#102",         "#103",         "#104",         "#105",         "#106",         "#107",
    "#108",         "#109",         "#110",         "#111",         "#112",         "#113",
    "#114",         "#115",         "#116",         "#117",         "#119",         "AllSound off",
    "Reset ",       "Local ",       "AllNotes off", "Omni ON",      "Omni OFF",     "Mono ON",
    "Poly ON",
};

// Evaluated at compile time, so a name that fitsText rejects for a parameter display stops the
// build.
constexpr bool controllerNamesFit() {
  for (const char *name : controllerNames) {
    if (!fw::fitsText(fw::TextKind::ParamDisplay, name)) {
      return false;
    }
  }
  return true;
}
static_assert(controllerNamesFit(), "a controller name is longer than a display may be");

namespace {

constexpr int kControllerParam = 0;
constexpr int kGainParam = 1;

// value × 127, truncated toward zero and limited to 0..limit. Host values
// outside 0..1 (or not numbers) never reach an unlimited conversion.
int midiNumber(float value, int limit) {
  const double scaled = static_cast<double>(value) * 127.0;
  if (!(scaled > 0.0)) { // negative, zero or not a number
    return 0;
  }
  // Compared before conversion, so values too large for int never reach the cast; 0.5 gives 63.5,
  // truncated to 63, and 1.0 gives 127.0, which is at least the limit and so answers the limit.
  return scaled >= limit ? limit : static_cast<int>(scaled);
}

} // namespace

ControllerEffect::ControllerEffect(fw::HostCallback host)
    : Effect(host, kProgramCount), programs(new ControllerProgram[kProgramCount]) {
  // Selecting program 0 also sets the current program index that setParamValue writes through.
  setProgramIndex(0);
}

ControllerEffect::~ControllerEffect() = default;

// Writes the current program's slot and the live value, so switching away and back restores the
// setting; unknown indices are ignored.
void ControllerEffect::setParamValue(int32_t index, float value) {
  ControllerProgram &program = programs[currentProgram];
  switch (index) {
  case kControllerParam:
    program.controllerValue = value;
    controllerValue = value;
    // The limit 127 keeps the controller number a valid data byte for the control change.
    controllerNumber = static_cast<uint8_t>(midiNumber(value, 127));
    break;
  case kGainParam:
    program.gainValue = value;
    gainValue = value;
    break;
  default:
    break;
  }
}

// Answers the live values, not program storage; any other index reads as 0.
float ControllerEffect::getParamValue(int32_t index) {
  switch (index) {
  case kControllerParam:
    return controllerValue;
  case kGainParam:
    return gainValue;
  default:
    return 0.0f;
  }
}

void ControllerEffect::setProgramIndex(int32_t program) {
  // Must be set before replaying, because setParamValue writes into programs[currentProgram];
  // otherwise the old program would receive the new values.
  currentProgram = program;
  setParamValue(kControllerParam, programs[program].controllerValue);
  setParamValue(kGainParam, programs[program].gainValue);
}

// Text buffers are the host's; a host that passes none gets nothing written.

void ControllerEffect::renameProgram(char *text) {
  if (text != nullptr) { // longer names are shortened to the 23 characters of the field
    fw::copyText(programs[currentProgram].name, text, kProgramNameBytes);
  }
}

void ControllerEffect::copyProgramName(char *text) {
  if (text == nullptr) {
    return;
  }
  const char *name = programs[currentProgram].name;
  if (std::strcmp(name, "Init") == 0) { // read back numbered: "Init 1" .. "Init 16"
    char numbered[kProgramNameBytes + 12];
    // The buffer leaves room beyond the name for a space and the number; copyText then cuts to the
    // field, so index 3 reads "Init 4". A program renamed to "Init" is numbered too.
    std::snprintf(numbered, sizeof numbered, "%s %d", name, static_cast<int>(currentProgram) + 1);
    fw::copyText(text, numbered, kProgramNameBytes);
  } else {
    fw::copyText(text, name, kProgramNameBytes);
  }
}

float ControllerEffect::shownValue(int32_t index) {
  // Gain raw 1.0 shows as factor 7; the controller shows its raw value.
  return index == kGainParam ? gainValue * 7.0f : static_cast<float>(controllerValue);
}

// From the value, not the controller number: 1.0 (controller 127) shows row
// 126; a negative value shows row 0.
void ControllerEffect::copyOwnDisplay(int32_t, char *text) {
  // The limit 126 keeps the index inside the 127 rows; each copied name is bounded by the
  // static_assert above.
  std::strcpy(text, controllerNames[midiNumber(controllerValue, kControllerNameCount - 1)]);
}

void ControllerEffect::onSuspend() {}

void ControllerEffect::onResume() { requestEvents(1); } // every resume; the answer is not used

void ControllerEffect::sendControlChange(uint8_t level, int32_t frameOffset) {
  // Zero-initialised, so fields not set below start at zero.
  fw::MidiEventRecord event{};
  event.eventType = fw::kEventTypeMidi;
  event.recordBytes = fw::kMidiEventRecordBytes;
  event.frameOffset = frameOffset;
  event.midiBytes[0] = 0xB0; // control change, channel 1
  event.midiBytes[1] = controllerNumber;
  event.midiBytes[2] = level;
  fw::EventList list{};
  list.eventCount = 1;
  list.events[0] = &event;
  // The list points at automatic storage, so it is valid only during this call.
  sendEventsToHost(&list);
}

} // namespace controller
