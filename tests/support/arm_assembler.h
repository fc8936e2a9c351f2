// Test programs for the ARM7TDMI, assembled with binutils (arm-none-eabi-as
// and -ld of binutils-arm-none-eabi) into an ELF image.
#pragma once

#include "temp_dir.h"
#include "board/elf.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

// Assembles `source` for the ARM7TDMI and links it with .text at
// `text_base`; `defines` go to the assembler (--defsym NAME=VALUE ...),
// `link` to the linker (--section-start=...).
inline vboard::ElfImage assemble_arm(const TempDir &tmp, const std::string &source, uint32_t text_base,
                                     const std::string &defines = "", const std::string &link = "") {
    const auto s = tmp / "prog.s", o = tmp / "prog.o", elf = tmp / "prog.elf", log = tmp / "as.log";
    write_file(s, source);
    char base[16];
    std::snprintf(base, sizeof base, "0x%08x", text_base);
    const std::string cmd = "arm-none-eabi-as -mcpu=arm7tdmi " + defines + " -o " + o.string() + " " + s.string() +
                            " > " + log.string() + " 2>&1 && arm-none-eabi-ld -Ttext=" + base + " " + link + " -e _start -o " +
                            elf.string() + " " + o.string() + " >> " + log.string() + " 2>&1";
    if (std::system(cmd.c_str()) != 0) {
        throw std::runtime_error("assembling the test program failed (arm-none-eabi-as/ld of binutils-arm-none-eabi "
                                 "on PATH?):\n" + read_file(log));
    }
    return vboard::read_elf(elf);
}
