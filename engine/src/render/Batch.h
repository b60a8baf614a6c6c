// Rendering many files (plughost/Batch.h): each file in a child process.
#pragma once

#include "plughost/Batch.h"
