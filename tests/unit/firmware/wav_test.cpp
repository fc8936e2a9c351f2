// Playback of WAV files lying in memory: finding the samples, and what is
// refused.
#include "iis.h"
#include "iis_fixture.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using vboard::StereoFrame;
using Bytes = std::vector<uint8_t>;

// Builds WAV images byte by byte, copies them to memory at kFile and has the firmware play them,
// then compares the frames collected in sent with the expected ones. The helpers build chunks,
// riff() joins them, and a case may falsify a chunk's size or pad before joining. WavTest::load()
// must come before play(), which selects the mode and starts the player. Polling cases cover where
// the samples are found and how the size is cut to frames; DMA cases also read the channel's
// registers, to tell a started transfer from a refused one.
constexpr uint32_t kFile = 0x0c600000;

// Low byte first, so one call can write two 16-bit header fields: 0x00020001 goes in as 01 00 02
// 00, format 1 and then 2 channels.
void put32(Bytes &b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_text(Bytes &b, const std::string &s) { b.insert(b.end(), s.begin(), s.end()); }

// Left before right, each sample low byte first: -100 is 0xff9c and goes in as 9c ff. A frame
// takes 4 bytes.
Bytes samples_of(const std::vector<StereoFrame> &frames) {
    Bytes b;
    for (const StereoFrame &f : frames) {
        for (int16_t s : f) {
            b.push_back(static_cast<uint8_t>(s));
            b.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
        }
    }
    return b;
}

struct Chunk {
    std::string tag;
    Bytes body;
    uint32_t size;  // as written in the chunk header
    bool pad = true;  // a pad byte after an odd body, as RIFF asks
};

// Records the true body length. Cases that need a false header overwrite size afterwards, which
// leaves the body as it is.
Chunk chunk(const std::string &tag, Bytes body) {
    // Taken before the body is moved into the chunk, since a moved-from vector no longer has a
    // dependable length.
    const auto size = static_cast<uint32_t>(body.size());
    return {tag, std::move(body), size};
}

// The body is 16 bytes. With 12 bytes of RIFF header, 8 + 16 here and 8 of data header, the
// samples of a plain file begin at 44.
Chunk fmt_chunk() {
    Bytes b;
    put32(b, 0x00020001);  // PCM, 2 channels
    put32(b, 31250);       // frames/s
    put32(b, 31250 * 4);   // bytes/s
    put32(b, 0x00100004);  // 4 bytes a frame, 16 bits a sample
    return chunk("fmt ", b);
}

// A RIFF WAVE file of the given chunks.
Bytes riff(const std::vector<Chunk> &chunks) {
    Bytes body;
    put_text(body, "WAVE");
    for (const Chunk &c : chunks) {
        put_text(body, c.tag);
        put32(body, c.size);
        body.insert(body.end(), c.body.begin(), c.body.end());
        // The pad byte is not in the chunk's own size, but it is part of the body and so counts in
        // the RIFF size below.
        if (c.pad && c.body.size() % 2 != 0) body.push_back(0);
    }
    Bytes file;
    put_text(file, "RIFF");
    // The RIFF size leaves out the tag and the size field, so it is the file length minus 8.
    put32(file, static_cast<uint32_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// Fills up with 'x' to total bytes, which cannot form a tag by chance. total must cover before and
// inner, as resize() would cut them off otherwise.
Bytes text_with(const std::string &before, const Bytes &inner, size_t total) {
    Bytes b;
    put_text(b, before);
    b.insert(b.end(), inner.begin(), inner.end());
    b.resize(total, 'x');
    return b;
}

class WavTest : public IisBoardTest {
protected:
    // Clears 64 KiB, more than the largest image here, so a search that runs past the loaded bytes
    // meets zeros.
    WavTest() { std::memset(file(), 0, 0x10000); }
    // The address is used directly as a pointer, so the memory must be mapped at kFile in the test
    // process. Being static, it can be called from the lambda in play() without capturing this.
    static uint8 *file(uint32_t offset = 0) { return reinterpret_cast<uint8 *>(static_cast<uintptr_t>(kFile + offset)); }
    void load(const Bytes &bytes, uint32_t offset = 0) { std::memcpy(file(offset), bytes.data(), bytes.size()); }
    void play(uint8 mode, uint32_t offset = 0) {
        call([mode, offset] {
            iis_init(mode);
            iis_playwawFile(file(offset));
        });
    }
};

// Both ends of the 16-bit range show lost signs, 0x1234 shows swapped bytes, and unequal halves
// show swapped channels. Eight frames make 32 bytes.
const std::vector<StereoFrame> kSound = {{100, -100}, {-32768, 32767}, {1, 2}, {0x1234, -0x1234},
                                         {7, 8},      {9, 10},         {-1, -2}, {300, 400}};

struct FileCase {
    const char *what;
    Bytes bytes;
    // Exactly the frames that must go out; empty means that the file plays nothing.
    std::vector<StereoFrame> played;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of a dump
// of its bytes.
void PrintTo(const FileCase &c, std::ostream *os) { *os << c.what; }

class PollingWav : public WavTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(PollingWav, PlaysTheSamplesAfterTheFirstDataTag) {
    const FileCase &c = GetParam();
    load(c.bytes);
    play(IIS_POLLING);
    // Longer than the eight frames of the longest sound, so frames played beyond the data size
    // would turn up in sent.
    frames(12);
    EXPECT_EQ(sent, c.played) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PollingWav,
    ::testing::Values(
        FileCase{"canonical 44-byte header", riff({fmt_chunk(), chunk("data", samples_of(kSound))}), kSound},
        FileCase{"metadata before the samples",
                 riff({fmt_chunk(), chunk("LIST", text_with("INFOISFT", Bytes{}, 30)), chunk("data", samples_of(kSound))}),
                 kSound},
        FileCase{"the letters of the tag inside metadata come first",
                 [] {
                     // A complete little data chunk within the LIST body. Its tag lies at offset
                     // 52 and the real one at 84, so the expected frames show that the first match
                     // wins and that chunks are not walked by their sizes.
                     Bytes fake;
                     put_text(fake, "data");
                     put32(fake, 8);
                     const Bytes s = samples_of({{0x1111, 0x2222}, {0x3333, 0x4444}});
                     fake.insert(fake.end(), s.begin(), s.end());
                     return riff({fmt_chunk(), chunk("LIST", text_with("INFOICMT", fake, 40)),
                                  chunk("data", samples_of(kSound))});
                 }(),
                 {{0x1111, 0x2222}, {0x3333, 0x4444}}},
        FileCase{"the data chunk at an odd offset",
                 [] {
                     // Three bytes without a pad put the data tag at 12 + 24 + 8 + 3 = 47 and the
                     // samples at 55, so no 16-bit sample is aligned.
                     Chunk odd = chunk("LIST", text_with("abc", Bytes{}, 3));
                     odd.pad = false;
                     return riff({fmt_chunk(), odd, chunk("data", samples_of(kSound))});
                 }(),
                 kSound},
        FileCase{"no tag at all", riff({fmt_chunk()}), {}},
        FileCase{"a size of part of a frame plays the whole frames",
                 [] {
                     Chunk data = chunk("data", samples_of(kSound));
                     // 10 / 4 gives two whole frames; the other two bytes are dropped, though real
                     // samples follow them in memory.
                     data.size = 10;
                     return riff({fmt_chunk(), data});
                 }(),
                 {kSound[0], kSound[1]}},
        FileCase{"a size under one frame plays nothing",
                 [] {
                     Chunk data = chunk("data", samples_of(kSound));
                     // 3 / 4 is zero frames, so even the first sample must not be heard.
                     data.size = 3;
                     return riff({fmt_chunk(), data});
                 }(),
                 {}},
        FileCase{"large metadata that the RIFF size covers",
                 riff({fmt_chunk(), chunk("LIST", Bytes(6000, 'x')), chunk("data", samples_of(kSound))}), kSound},
        FileCase{"no RIFF header: the tag alone is enough",
                 [] {
                     // The tag stands at offset 100 with only zeros before it, and is found
                     // without a RIFF size to bound the search.
                     Bytes b(100, 0);
                     put_text(b, "data");
                     put32(b, 8);
                     const Bytes s = samples_of({kSound[3], kSound[4]});
                     b.insert(b.end(), s.begin(), s.end());
                     return b;
                 }(),
                 {kSound[3], kSound[4]}},
        FileCase{"no RIFF header and the tag past the first 4096 bytes",
                 [] {
                     // The tag at 5000 stays unfound because no RIFF size widens the search. In
                     // the large metadata case above it lies at 6044 and is still found.
                     Bytes b(5000, 0);
                     put_text(b, "data");
                     put32(b, 8);
                     const Bytes s = samples_of({kSound[3], kSound[4]});
                     b.insert(b.end(), s.begin(), s.end());
                     return b;
                 }(),
                 {}}));

TEST_F(WavTest, AFileAtAnOddAddressPlaysInPollingMode) {
    // Shifted by one byte, the samples begin at kFile + 45.
    load(riff({fmt_chunk(), chunk("data", samples_of(kSound))}), 1);
    play(IIS_POLLING, 1);
    frames(12);
    EXPECT_EQ(sent, kSound);
}

TEST_F(WavTest, DmaPlaysACanonicalFile) {
    std::vector<StereoFrame> sound = frames_from(100, 64);
    load(riff({fmt_chunk(), chunk("data", samples_of(sound))}));
    play(IIS_DMA);
    // The samples follow the 44-byte header; the upper bits are the channel's transfer mode and
    // share the register with the address.
    EXPECT_EQ(peek(BDISRC0.address), (kFile + 44) | 0x50000000);
    // 64 frames of 4 bytes are 256 bytes, the count being in bytes.
    EXPECT_EQ(peek(BDICNT0.address), 256u | 0x44d00000);
    wait_end();
    // The transfer can end with eight halfwords, four frames, still in the FIFO, hence 64 - 4. The
    // next check compares just as many frames as went out.
    ASSERT_GE(sent.size(), 60u);
    EXPECT_EQ(sent, frames_from(100, static_cast<int>(sent.size())));
}

struct RefusedCase {
    const char *what;
    Bytes bytes;
};

void PrintTo(const RefusedCase &c, std::ostream *os) { *os << c.what; }

class DmaRefusesWav : public WavTest, public ::testing::WithParamInterface<RefusedCase> {};

// A refusal must show in three places: the status, a count register still at 0, and no frame sent
// afterwards.
TEST_P(DmaRefusesWav, StartsNoTransfer) {
    load(GetParam().bytes);
    play(IIS_DMA);
    EXPECT_EQ(status(), FALSE) << GetParam().what;
    EXPECT_EQ(peek(BDICNT0.address), 0u) << GetParam().what;
    frames(4);
    EXPECT_TRUE(sent.empty()) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(Table, DmaRefusesWav,
                         ::testing::Values(RefusedCase{"samples at an odd address",
                                                       [] {
                                                           // Again the samples begin at offset 55. Polling mode
                                                           // plays such a layout, DMA refuses it.
                                                           Chunk odd = chunk("LIST", Bytes(3, 'x'));
                                                           odd.pad = false;
                                                           return riff({fmt_chunk(), odd, chunk("data", samples_of(kSound))});
                                                       }()},
                                           RefusedCase{"a size the count field cannot hold",
                                                       [] {
                                                           Chunk data = chunk("data", samples_of(kSound));
                                                           // The count occupies the bits below 20, so this is
                                                           // the first size that does not fit; it would land on
                                                           // the channel's enable bit.
                                                           data.size = 1u << 20;
                                                           return riff({fmt_chunk(), data});
                                                       }()},
                                           RefusedCase{"no tag", riff({fmt_chunk()})}));

}  // namespace
