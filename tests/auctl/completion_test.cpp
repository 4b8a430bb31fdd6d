// auctl's bash completion, in a bash of its own per case.
#include <gtest/gtest.h>

#include <unistd.h>

#include "child.h"

namespace {

const std::string BASH = "/bin/bash";

// A command line up to the cursor (the last word is the one completed)
// and what completion offers there.
struct completion_case {
    std::string line;
    std::string offered;  // the replies, sorted, joined by spaces
};

void PrintTo(const completion_case &c, std::ostream *os)
{
    *os << '"' << c.line << '"';
}

class AuctlCompletion : public ::testing::TestWithParam<completion_case> {};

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
    const finished_run run =
        run_to_end({BASH, "--norc", "-c", script, COMPLETION_FILE, GetParam().line});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, GetParam().offered + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Lines, AuctlCompletion,
    ::testing::Values(
        completion_case{"auctl ", "active exit monitor play record send session set status stop top watch"},
        completion_case{"auctl re", "record"},
        completion_case{"auctl --", "--group --help --json --no-wait --port --quiet --timeout --value --version"},
        completion_case{"auctl -", "--group --help --json --no-wait --port --quiet --timeout --value --version -n -q"},
        completion_case{"auctl --port 6000 ", "active exit monitor play record send session set status stop top watch"},
        completion_case{"auctl record ", "gain port"},
        completion_case{"auctl --timeout 2 play p", "port"},
        completion_case{"auctl monitor ", "gain"},
        completion_case{"auctl record port ", "+ line microphone"},
        completion_case{"auctl play port h", "headphone"},
        completion_case{"auctl record gain ", ""},
        completion_case{"auctl record gain 40 --", "--help --no-wait --quiet --timeout --value"},
        // tags are quoted, so that the completed line is valid shell
        completion_case{"auctl set play", "play\\(gain\\) play\\(port\\)"},
        completion_case{"auctl set record(port) ", "+"},
        // inside an open quote the words go in as they are: bash closes the quote
        completion_case{"auctl set 'record(", "record(gain) record(port)"},
        completion_case{"auctl set \"play(g", "play(gain)"},
        completion_case{"auctl set 'record(port)' '", "+"},
        completion_case{"auctl status --", "--help --json --timeout --value"},
        completion_case{"auctl watch --c", "--count"},
        completion_case{"auctl session --", "--all --grace --help --json"},
        completion_case{"auctl top --", "--all --help"},
        completion_case{"auctl --group ", ""}));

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
    const finished_run run =
        run_to_end({BASH, "--norc", "-c", script, loader, COMPLETION_FILE, data});
    run_to_end({"/bin/rm", "-rf", data});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, "complete -F _auctl auctl\n");
}

}  // namespace
