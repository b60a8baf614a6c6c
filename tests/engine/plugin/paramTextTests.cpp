// Parameter values from what the plug-in displays, on the real QERN.
#include "PluginFixture.h"
#include "plugin/ParamText.h"

#include "framework/RequestCodes.h"

#include <doctest/doctest.h>

#include <string>

TEST_CASE("parameter values from what the plug-in displays") {
  LoadedPlugin qern(QERN_LIBRARY);
  host::PluginInstance &q = *qern;
  struct Case {
    int index;
    const char *text;
    const char *display; // what the value found shows
  };
  const Case found[] = {
      {0, "Volume", "Volume"},   {0, " volume ", "Volume"}, {0, "Cut-off", "Cut-off"},
      {0, "pan lsb", "Pan LSB"}, {1, "6 dB", "6.0"},        {1, "-3dB", "-3.0"},
      {1, "16.9", "16.9"},       {1, "+10", "10.0"},
  };
  for (const auto &c : found) {
    const std::string text = c.text;
    CAPTURE(text);
    float value = -1.0f;
    std::string error;
    const float before = q.getParam(c.index);
    REQUIRE_MESSAGE(plughost::parameterValueFromText(q, c.index, c.text, value, error), error);
    CHECK(q.getParam(c.index) == before); // the search leaves the parameter as it was
    q.setParam(c.index, value);
    const std::string display = q.paramDisplay(c.index);
    CHECK(display.rfind(c.display, 0) == 0);
  }
  // One rule: a bare number is what the parameter shows ("1" is 1 dB, not
  // the top of the range); a raw value is asked for as raw:V.
  std::string error;
  float oneDb = -1.0f;
  REQUIRE(plughost::parameterValueFromText(q, 1, "1", oneDb, error));
  q.setParam(1, oneDb);
  CHECK(std::string(q.paramDisplay(1)).rfind("1.0", 0) == 0);
  const struct {
    const char *text;
    float raw;
  } rawForms[] = {{"raw:0.25", 0.25f}, {" RAW: 1 ", 1.0f}, {"raw:0", 0.0f}};
  for (const auto &c : rawForms) {
    CAPTURE(c.text);
    float raw = -1.0f;
    CHECK(plughost::parameterValueFromText(q, 1, c.text, raw, error));
    CHECK(raw == c.raw);
  }

  // The value found for "Volume" makes QERN send controller 7.
  float volume = 0.0f;
  REQUIRE(plughost::parameterValueFromText(q, 0, "Volume", volume, error));
  q.setParam(0, volume);
  q.setSampleRate(44100.0f);
  q.setBlockSize(64);
  q.resume();
  std::vector<float> in(64, 0.5f), out0(64), out1(64);
  float *inputs[] = {in.data(), in.data()};
  float *outputs[] = {out0.data(), out1.data()};
  q.clearRecords();
  q.processOverwriting(inputs, outputs, 64);
  REQUIRE(!q.events().empty());
  CHECK(q.events().front().event.midiBytes[1] == 7);
  q.suspend();

  const struct {
    int index;
    const char *text;
    const char *message;
  } refused[] = {
      {0, "Volumes", "is not a value this parameter shows"},
      {1, "6 Hz", "the unit is not the parameter's (dB)"},
      {1, "500 dB", "is not a value this parameter shows"},
      {1, "raw:1.5", "a raw value is a number from 0 to 1"},
      {1, "raw:", "a raw value is a number from 0 to 1"},
      {1, "raw:nan", "a raw value is a number from 0 to 1"},
  };
  for (const auto &c : refused) {
    const std::string text = c.text;
    CAPTURE(text);
    float value = 0.0f;
    CHECK_FALSE(plughost::parameterValueFromText(q, c.index, c.text, value, error));
    CHECK_MESSAGE(error.find(c.message) != std::string::npos, error);
  }
}
