// wallpaper_gen: writes the default wallpaper of the track screen as a 4-bit BMP.
#include "default_wallpaper.h"
#include "output_name.h"
#include "tool_cli.h"

int main(int argc, char **argv) {
    CLI::App app{"Writes the default wallpaper (320 x 240, 16 greys, BMP): the sixteen pads with their sounds.",
                 "wallpaper_gen"};
    std::filesystem::path output;
    app.add_option("OUTPUT", output, "BMP file to write")->required()->check(assets::output_name());
    return assets::run_tool(app, argc, argv, [&] { assets::save_bmp4(assets::draw_default_wallpaper(), output); });
}
