// font_gen: writes the LCD font table (firmware/BSP/src/font8x16.cpp) from a
// VGA-style 8 x 16 Linux console font.
#include <CLI/CLI.hpp>

#include <exception>
#include <iostream>

#include "font_table.h"

int main(int argc, char **argv) {
    CLI::App app{"Writes the LCD font table as C++ source from an 8 x 16 console font (PSF1, gzip or plain)."};
    std::filesystem::path font = assets::kDefaultConsoleFont;
    std::filesystem::path output;
    // The default is captured from the variable's present value, so font has to be set before this
    // call.
    app.add_option("--font", font, "console font file")->capture_default_str();
    app.add_option("OUTPUT", output, "C++ source to write")->required();
    // On a parse error or a help request this macro returns from main with CLI11's exit code, and
    // nothing is generated.
    CLI11_PARSE(app, argc, argv);
    try {
        assets::generate_font_source(font, output);
    } catch (const std::exception &e) {
        std::cerr << "font_gen: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
