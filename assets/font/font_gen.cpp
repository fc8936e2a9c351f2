// font_gen: writes the LCD font table (firmware/BSP/src/font8x16.cpp) from a
// VGA-style 8 x 16 Linux console font.
#include "font_table.h"
#include "output_name.h"
#include "tool_cli.h"

int main(int argc, char **argv) {
    CLI::App app{"Writes the LCD font table as C++ source from an 8 x 16 console font (PSF1, gzip or plain).", "font_gen"};
    std::filesystem::path font = assets::kDefaultConsoleFont;
    std::filesystem::path output;
    app.add_option("--font", font, "console font file")->capture_default_str();
    app.add_option("OUTPUT", output, "C++ source to write")->required()->check(assets::output_name());
    return assets::run_tool(app, argc, argv, [&] { assets::generate_font_source(font, output); });
}
