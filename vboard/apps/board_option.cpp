#include "board_option.h"

#include <string>

namespace vboard::apps {

void add_iis_prescaler_option(CLI::App &app, Iis::PrescalerReading &reading) {
    app.add_option_function<std::string>(
           "--iis-prescaler",
           [&reading](const std::string &name) {
               reading = name == "linear" ? Iis::PrescalerReading::Linear : Iis::PrescalerReading::Table;
           },
           "how IISPSR codes divide mclk: table (the S3C44B0X's; 0x77 gives 15625 frames/s at 64 MHz) or linear "
           "(code + 1, as on the S3C24xx; 31250 frames/s)")
        ->check(CLI::IsMember({"table", "linear"}))
        ->default_str("table");
}

}  // namespace vboard::apps
