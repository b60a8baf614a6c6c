// The validator's tests, by group.
#pragma once

#include "validate/ValidateTest.h"

#include <vector>

namespace plughost::validate {

void addBasicTests(std::vector<TestInfo> &tests);   // levels 1 to 3
void addProcessTests(std::vector<TestInfo> &tests); // levels 4 to 8

} // namespace plughost::validate
