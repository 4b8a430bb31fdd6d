// auctl's bash completion, in a bash of its own per case.
#include <gtest/gtest.h>

#include <unistd.h>

#include "child.h"

namespace {

const std::string BASH = "/bin/bash";

// A command line up to the cursor (the last word is the one completed)
// and what completion offers there.
struct CompletionCase {
    std::string line;
    std::string offered;  // the replies, sorted, joined by spaces
};

void PrintTo(const CompletionCase &c, std::ostream *os)
{
    *os << '"' << c.line << '"';
}

class AuctlCompletion : public ::testing::TestWithParam<CompletionCase> {};

TEST_P(AuctlCompletion, OffersWhatFitsThere)
{
    // The words as bash splits them; a trailing space starts an empty word.
    const std::string script =
        "source \"$0\"\n"
        "read -ra COMP_WORDS <<< \"$1\"\n"
        "[[ $1 == *' ' ]] && COMP_WORDS+=('')\n"
        "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) COMP_LINE=$1 COMP_POINT=${#1}\n"
        "_auctl\n"
        "printf '%s\\n' \"${COMPREPLY[@]}\" | sort | paste -sd ' '\n";
    const FinishedRun run =
        run_to_end({BASH, "--norc", "-c", script, COMPLETION_FILE, GetParam().line});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, GetParam().offered + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Lines, AuctlCompletion,
    ::testing::Values(
        CompletionCase{"auctl ", "active exit monitor play record send session set status stop top watch"},
        CompletionCase{"auctl re", "record"},
        CompletionCase{"auctl --", "--group --help --json --no-wait --port --quiet --timeout --value --version"},
        CompletionCase{"auctl -", "--group --help --json --no-wait --port --quiet --timeout --value --version -n -q"},
        CompletionCase{"auctl --port 6000 ", "active exit monitor play record send session set status stop top watch"},
        CompletionCase{"auctl record ", "gain port"},
        CompletionCase{"auctl --timeout 2 play p", "port"},
        CompletionCase{"auctl monitor ", "gain"},
        CompletionCase{"auctl record port ", "+ line microphone"},
        CompletionCase{"auctl play port h", "headphone"},
        CompletionCase{"auctl record gain ", ""},
        CompletionCase{"auctl record gain 40 --", "--help --no-wait --quiet --timeout --value"},
        // tags are quoted, so that the completed line is valid shell
        CompletionCase{"auctl set play", "play\\(gain\\) play\\(port\\)"},
        CompletionCase{"auctl set record(port) ", "+"},
        // inside an open quote the words go in as they are: bash closes the quote
        CompletionCase{"auctl set 'record(", "record(gain) record(port)"},
        CompletionCase{"auctl set \"play(g", "play(gain)"},
        CompletionCase{"auctl set 'record(port)' '", "+"},
        CompletionCase{"auctl status --", "--help --json --timeout --value"},
        CompletionCase{"auctl watch --c", "--count"},
        CompletionCase{"auctl session --", "--all --grace --help --json"},
        CompletionCase{"auctl top --", "--all --help"},
        CompletionCase{"auctl --group ", ""}));

// Installed where Debian's bash-completion looks, it is loaded on demand
// the first time auctl is completed.
TEST(AuctlCompletionFile, IsLoadedByBashCompletionFromItsPlace)
{
    const std::string loader = "/usr/share/bash-completion/bash_completion";
    if (access(loader.c_str(), R_OK) != 0)
        GTEST_SKIP() << "bash-completion is not installed (tools/setup installs it)";
    char dir[] = "/tmp/auctl-completion.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string data = dir;
    const std::string script =
        "mkdir -p \"$2/bash-completion/completions\" &&\n"
        "cp \"$1\" \"$2/bash-completion/completions/auctl\" &&\n"
        "XDG_DATA_DIRS=$2 BASH_COMPLETION_USER_DIR=$2/none\n"
        "source \"$0\" && __load_completion auctl && complete -p auctl\n";
    const FinishedRun run =
        run_to_end({BASH, "--norc", "-c", script, loader, COMPLETION_FILE, data});
    run_to_end({"/bin/rm", "-rf", data});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, "complete -F _auctl auctl\n");
}

}  // namespace
