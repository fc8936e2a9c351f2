// kit_gen: writes the default kit image (sounds.bin).
#include "kit_image.h"
#include "output_name.h"
#include "tool_cli.h"

#include <filesystem>

// Synthesises the default kit and saves it to the path given by the required --out option, all
// inside the action handed to run_tool, whose result is the exit status.
int main(int argc, char **argv) {
    CLI::App app{"Writes the default sound kit image (sounds.bin, SDRAM from 0x0c400000): thirteen synthesised sounds, "
                 "the same bytes on every run.",
                 "kit_gen"};
    std::filesystem::path output;
    app.add_option("--out", output, "kit image to write")->required()->type_name("FILE")->check(assets::output_name());
    return assets::run_tool(app, argc, argv, [&] { kit::KitImage::synthesised().save(output); });
}
