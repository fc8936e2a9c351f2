// png2bmp: turns a picture into a wallpaper for the track screen (320 x 240,
// 16 greys, 4-bit BMP). Other sizes are scaled to fit and centred on white.
#include "image_import.h"
#include "output_name.h"
#include "tool_cli.h"

int main(int argc, char **argv) {
    CLI::App app{"Converts a PNG, JPEG, BMP, GIF, TGA or PNM picture to a 320 x 240 wallpaper BMP of 16 greys.", "png2bmp"};
    std::filesystem::path input;
    std::filesystem::path output;
    bool no_dither = false;
    app.add_option("INPUT", input, "picture to convert")->required();
    app.add_option("OUTPUT", output, "BMP file to write")->required()->check(assets::output_name());
    app.add_flag("--no-dither", no_dither, "round each pixel to the nearest grey instead of dithering");
    return assets::run_tool(app, argc, argv, [&] {
        const auto dithering = no_dither ? assets::Dithering::None : assets::Dithering::FloydSteinberg;
        assets::save_bmp4(assets::import_image(input, dithering), output);
    });
}
