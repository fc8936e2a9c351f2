// Board settings given on the command line of the front ends.
#pragma once

#include "devices/iis.h"

#include <CLI/CLI.hpp>

namespace vboard::apps {

// --iis-prescaler table|linear: how the IIS model reads its prescaler codes
// (default: the S3C44B0X's table).
void add_iis_prescaler_option(CLI::App &app, Iis::PrescalerReading &reading);

}  // namespace vboard::apps
