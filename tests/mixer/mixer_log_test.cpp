// The mixer layer's diagnostics funnel: what it prints of a text that holds
// bytes a terminal would obey (a card's element names come from the card).
#include <gtest/gtest.h>

#include <string>

#include "mixer_log.h"

namespace {

struct Escape {
    const char *name;
    std::string text;
    std::string printed;
};

class MixerLogEscape : public testing::TestWithParam<Escape> {};

TEST_P(MixerLogEscape, ControlBytesArePrintedEscapedAndTheLineIsTheDaemons)
{
    const Escape &row = GetParam();
    EXPECT_EQ(mixer_log_escaped(row.text), row.printed);
    testing::internal::CaptureStderr();
    mixer_log("mixer: %s", row.text.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "nuv_audioctl: mixer: " + row.printed + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Texts, MixerLogEscape,
    testing::Values(Escape{"plain", "volume \"PCM\"", "volume \"PCM\""},
                    Escape{"escape_and_bell", "Mic\x1b[2J\x07", "Mic\\x1b[2J\\x07"},
                    Escape{"line_end_and_return", "a\nb\rc", "a\\x0ab\\x0dc"},
                    Escape{"delete", "a\x7f", "a\\x7f"},
                    // U+009B, a UTF-8 terminal's one-byte control sequence introducer.
                    Escape{"c1_in_utf8", "a\xc2\x9b" "31m", "a\\x9b31m"},
                    Escape{"other_utf8", "Mikrofon \xc3\xa9 \xc2\xa0", "Mikrofon \xc3\xa9 \xc2\xa0"}),
    [](const testing::TestParamInfo<Escape> &info) { return std::string(info.param.name); });

}  // namespace
