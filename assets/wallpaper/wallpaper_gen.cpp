// wallpaper_gen: writes the default wallpaper of the track screen as a 4-bit BMP.
#include <CLI/CLI.hpp>

#include <exception>
#include <iostream>

#include "default_wallpaper.h"

int main(int argc, char **argv) {
    CLI::App app{"Writes the default wallpaper (320 x 240, 16 greys, BMP): the sixteen pads with their sounds."};
    std::filesystem::path output;
    app.add_option("OUTPUT", output, "BMP file to write")->required();
    CLI11_PARSE(app, argc, argv);
    try {
        assets::save_bmp4(assets::draw_default_wallpaper(), output);
    } catch (const std::exception &e) {
        std::cerr << "wallpaper_gen: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
