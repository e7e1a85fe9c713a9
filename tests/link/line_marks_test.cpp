// The decoding of a tty's marked input (INPCK, PARMRK): 0xFF 0xFF is a
// received 0xFF, 0xFF 0x00 X a byte X received with a framing or parity
// error, 0xFF 0x00 0x00 a break (termios(3), "PARMRK"). A mark may be split
// across reads anywhere.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "link/line_marks.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Case {
    const char* name;
    std::vector<Bytes> reads;  // as the tty hands them over
    Bytes data;                // the bytes received
    int errors;
};

TEST(LineMarks, DecodesDoubledBytesAndCountsErrorMarksAcrossReads) {
    const Case cases[] = {
        {"plain bytes", {{0x55, 0x02, 0x00, 0x3F}}, {0x55, 0x02, 0x00, 0x3F}, 0},
        {"a received FF", {{0x55, 0xFF, 0xFF, 0x01}}, {0x55, 0xFF, 0x01}, 0},
        {"FF FF FF FF", {{0xFF, 0xFF, 0xFF, 0xFF}}, {0xFF, 0xFF}, 0},
        {"a framing error", {{0x55, 0xFF, 0x00, 0x41, 0x02}}, {0x55, 0x02}, 1},
        {"an error on a 00", {{0xFF, 0x00, 0x00}}, {}, 1},
        {"a break between bytes", {{0x11, 0xFF, 0x00, 0x00, 0x22}}, {0x11, 0x22}, 1},
        {"two errors", {{0xFF, 0x00, 0x10, 0x20, 0xFF, 0x00, 0xFF}}, {0x20}, 2},
        {"an error on an FF", {{0xFF, 0x00, 0xFF, 0xFF, 0xFF}}, {0xFF}, 1},
        {"doubled FF split", {{0x01, 0xFF}, {0xFF, 0x02}}, {0x01, 0xFF, 0x02}, 0},
        {"mark split after FF", {{0x01, 0xFF}, {0x00, 0x41, 0x02}}, {0x01, 0x02}, 1},
        {"mark split after 00", {{0x01, 0xFF, 0x00}, {0x41, 0x02}}, {0x01, 0x02}, 1},
        {"mark in three reads", {{0xFF}, {0x00}, {0x41}}, {}, 1},
        {"empty reads between", {{0xFF}, {}, {0xFF}, {}}, {0xFF}, 0},
        {"a lone FF", {{0x01, 0xFF, 0x02}}, {0x01, 0x02}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kiv::LineMarkDecoder decoder;
        Bytes got;
        for (Bytes read : c.reads) {
            const size_t n = decoder.Decode(read.data(), read.size());
            ASSERT_LE(n, read.size());
            got.insert(got.end(), read.begin(), read.begin() + static_cast<std::ptrdiff_t>(n));
        }
        EXPECT_EQ(got, c.data);
        EXPECT_EQ(decoder.TakeErrors(), c.errors);
        EXPECT_EQ(decoder.TakeErrors(), 0) << "the errors are taken once";
    }
}

// Input dropped in the middle of a mark leaves no half mark behind.
TEST(LineMarks, ResetForgetsAHalfMarkAndTheErrors) {
    kiv::LineMarkDecoder decoder;
    Bytes first{0xFF, 0x00, 0x41, 0xFF};
    EXPECT_EQ(decoder.Decode(first.data(), first.size()), 0u);
    decoder.Reset();
    Bytes next{0x00, 0x12};
    EXPECT_EQ(decoder.Decode(next.data(), next.size()), 2u);
    EXPECT_EQ(next, (Bytes{0x00, 0x12}));
    EXPECT_EQ(decoder.TakeErrors(), 0);
}

}  // namespace
