// The validator's runner: probes a plug-in and runs the chosen tests on it,
// each in a child process of its own (the tool started again with the hidden
// command of runValidationChild), so that nothing a plug-in does ends the run.
#pragma once

#include "plughost/Validate.h"
#include "validate/ValidateTest.h"

#include <cstdint>
#include <vector>

namespace plughost {
class TemporaryFolder;
}

namespace plughost::validate {

// The options' seed, or a random one short enough to type again.
uint64_t chooseSeed(const ValidateOptions &options);

// Probes the library at report.path and, when it loads, runs the tests of
// `chosen` up to the options' level on it, counting them into the report
// and telling the listener. The report's plugin, path, seed and level are
// set; the channel files live in `folder`.
void validateInto(const ValidateOptions &options, const std::vector<const TestInfo *> &chosen,
                  TemporaryFolder &folder, ValidateReport &report,
                  const ValidateListener &listener);

} // namespace plughost::validate
