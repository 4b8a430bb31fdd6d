// Every example in README.md and in both manual pages, pasted into bash and
// into dash: each parses, and the auctl commands in it work against the
// daemon on the simulated mixer, in a sandbox of its own per case.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "child.h"
#include "daemon.h"

namespace {

// One example: a code block, or an inline command, as it would be pasted,
// and the shell it is pasted into.
struct Example {
    std::string where;  // "README.md:12", for messages
    std::string text;   // the lines as pasted
    std::string shell;  // "/bin/bash" or "/bin/dash"
};

void PrintTo(const Example &e, std::ostream *os)
{
    *os << e.where << " in " << e.shell;
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// README.md: fenced blocks meant for a shell (no language, or sh), and
// inline code that starts with "auctl ".
void markdown_examples(const std::string &name, std::vector<Example> &out)
{
    const std::vector<std::string> lines = lines_of(read_file(std::string(SOURCE_DIR) + "/" + name));
    const std::regex fence(R"(^(\s*)```(\w*)\s*$)");
    const std::regex inline_command("`(auctl [^`]*)`");
    for (size_t i = 0; i < lines.size(); ++i) {
        std::smatch m;
        if (std::regex_match(lines[i], m, fence)) {
            const size_t indent = m[1].length();
            const std::string language = m[2];
            Example block{name + ":" + std::to_string(i + 1), "", ""};
            for (++i; i < lines.size() && !std::regex_match(lines[i], fence); ++i)
                block.text += lines[i].substr(std::min(indent, lines[i].size())) + "\n";
            if (language.empty() || language == "sh")
                out.push_back(block);
            continue;
        }
        for (std::sregex_iterator it(lines[i].begin(), lines[i].end(), inline_command), end; it != end; ++it)
            out.push_back({name + ":" + std::to_string(i + 1), (*it)[1].str() + "\n", ""});
    }
}

// A line of a manual page's example as the reader sees it.
std::string troff_text(std::string line)
{
    if (line.compare(0, 3, ".B ") == 0)
        line = line.substr(3);
    for (const auto &[code, text] : {std::pair<std::string, std::string>{"\\-", "-"},
                                     {"\\(aq", "'"}, {"\\&", ""}, {"\\e", "\\"}}) {
        for (size_t at = line.find(code); at != std::string::npos; at = line.find(code, at + text.size()))
            line.replace(at, code.size(), text);
    }
    return line;
}

// A manual page's EXAMPLES section: each .nf/.fi block, and each bold line
// of an indented (.RS) block.
void manual_examples(const std::string &name, std::vector<Example> &out)
{
    const std::vector<std::string> lines =
        lines_of(read_file(std::string(SOURCE_DIR) + "/man/" + name));
    bool in_examples = false, in_block = false, filled = true;
    Example block;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string &line = lines[i];
        if (line.compare(0, 4, ".SH ") == 0)
            in_examples = line == ".SH EXAMPLES";
        if (!in_examples)
            continue;
        if (line == ".RS") {
            in_block = true;
            block = {name + ":" + std::to_string(i + 1), "", ""};
        } else if (line == ".RE") {
            if (!block.text.empty())
                out.push_back(block);
            in_block = false;
        } else if (line == ".nf" || line == ".fi") {
            filled = line == ".fi";
        } else if (in_block && (line.compare(0, 3, ".B ") == 0 || (!filled && line[0] != '.'))) {
            block.text += troff_text(line) + "\n";
        }
    }
}

std::vector<Example> all_examples()
{
    std::vector<Example> found, out;
    markdown_examples("README.md", found);
    manual_examples("auctl.1", found);
    manual_examples("nuv_audioctl.8", found);
    for (const Example &e : found)
        for (const char *shell : {"/bin/bash", "/bin/dash"})
            out.push_back({e.where, e.text, shell});
    return out;
}

// The lines of an example that run auctl: those that start with it or pipe
// into it. auctl top needs a terminal; its own test runs it in one.
std::string auctl_lines(const std::string &text)
{
    std::string script;
    for (const std::string &line : lines_of(text)) {
        const bool runs_auctl = line.compare(0, 6, "auctl ") == 0 || line == "auctl" ||
                                line.find("| auctl ") != std::string::npos;
        if (runs_auctl && line.compare(0, 9, "auctl top") != 0)
            script += line + "\n";
    }
    return script;
}

std::string test_name(const ::testing::TestParamInfo<Example> &info)
{
    std::string name = info.param.where + "_" + info.param.shell.substr(5) + "_" +
                       std::to_string(info.index);
    for (char &ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
}

// The examples that run auctl.
std::vector<Example> auctl_examples()
{
    std::vector<Example> out;
    for (const Example &e : all_examples())
        if (!auctl_lines(e.text).empty())
            out.push_back(e);
    return out;
}

class PastedExample : public ::testing::TestWithParam<Example> {};

TEST_P(PastedExample, Parses)
{
    const FinishedRun run = run_to_end({GetParam().shell, "-n", "-c", GetParam().text});
    EXPECT_EQ(run.exit_status, 0) << GetParam().text << run.err;
}

// With the daemon running: each of the example's auctl lines ends with status 0, or
// still run after a while when they are meant to run until interrupted (a
// watch as the last line).
class PastedAuctlExample : public ::testing::TestWithParam<Example> {};

TEST_P(PastedAuctlExample, Works)
{
    const std::string script = auctl_lines(GetParam().text);
    // A watch that ends the example runs until interrupted, or until a count
    // of announcements that nothing here makes.
    const bool endless = std::regex_search(script, std::regex(R"(auctl watch[^\n]*\s*$)"));
    const std::string path = std::string(AUCTL_DIR) + ":" + DAEMON_DIR + ":/usr/bin:/bin";
    SimMixer sim;
    Controller controller;
    Daemon daemon(sim);
    ASSERT_EQ(controller.startup_announcements().size(), 4u) << daemon.stderr_text();
    // set -e: a line that fails fails the example, not only its last line.
    Child child({"/usr/bin/env", "PATH=" + path, GetParam().shell, "-e", "-c", script + "wait\n"});
    child.close_stdin();
    const auto status = child.wait_exit(endless ? 3s : 15s);
    if (endless && !status) {
        child.kill_all();
        child.wait_exit(5s);
        EXPECT_EQ(child.stderr_text(), "") << script;
        return;
    }
    ASSERT_TRUE(status) << "did not end:\n" << script;
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << script << child.rest_of_stdout() << child.stderr_text();
}

INSTANTIATE_TEST_SUITE_P(Docs, PastedExample, ::testing::ValuesIn(all_examples()), test_name);
INSTANTIATE_TEST_SUITE_P(Docs, PastedAuctlExample, ::testing::ValuesIn(auctl_examples()), test_name);

// auctl's element lines ("record gain  40") put the value in column 14,
// whatever the element: the manual page shows them so, as typed, and does
// not let troff close up the spaces.
TEST(ManualPage, ShowsElementLinesAsAuctlPrintsThem)
{
    if (access("/usr/bin/nroff", X_OK) != 0)
        GTEST_SKIP() << "nroff is not installed (tools/setup installs man-db)";
    const FinishedRun run =
        run_to_end({"/bin/sh", "-c", "nroff -man \"$0\" | col -bx", std::string(SOURCE_DIR) + "/man/auctl.1"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    // Output shown in an indented block; the commands' own tags stand further left.
    const std::regex element_line(R"(^ {10,}((record|play) (port|gain)) +(\S+)$)");
    size_t checked = 0;
    for (const std::string &line : lines_of(run.out)) {
        std::smatch m;
        if (!std::regex_match(line, m, element_line))
            continue;
        ++checked;
        const size_t name_at = static_cast<size_t>(m.position(1));
        EXPECT_EQ(static_cast<size_t>(m.position(4)) - name_at, 13u) << line;
    }
    EXPECT_GE(checked, 4u) << run.out;
}

// README.md's fenced blocks in Python: a controller's first exchange.
std::vector<Example> python_examples()
{
    std::vector<Example> out;
    const std::vector<std::string> lines = lines_of(read_file(std::string(SOURCE_DIR) + "/README.md"));
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] != "```python")
            continue;
        Example block{"README.md:" + std::to_string(i + 1), "", "/usr/bin/python3"};
        for (++i; i < lines.size() && lines[i] != "```"; ++i)
            block.text += lines[i] + "\n";
        out.push_back(block);
    }
    return out;
}

// The README's controller, run as written against the daemon: it sends
// "state" and prints the four announcements, the notices passed by.
TEST(ControllerExample, RunsAsWrittenAndPrintsTheFourElements)
{
    const std::vector<Example> examples = python_examples();
    ASSERT_EQ(examples.size(), 1u) << "the README shows one controller in Python";
    if (access("/usr/bin/python3", X_OK) != 0)
        GTEST_SKIP() << "python3 is not installed";
    SimMixer sim;
    Controller controller;
    Daemon daemon(sim);
    ASSERT_EQ(controller.startup_announcements().size(), 4u) << daemon.stderr_text();
    const FinishedRun run = run_to_end({"/usr/bin/python3", "-c", examples[0].text});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, "play(port) headphone\nrecord(port) microphone\nrecord(gain) 0\nplay(gain) 30\n") << run.err;
}

// The extraction itself: the documents do hold examples of both kinds.
TEST(PastedExamples, AreFoundInEveryDocument)
{
    EXPECT_GE(auctl_examples().size(), 40u);
    size_t readme = 0, auctl_page = 0, daemon_page = 0;
    for (const Example &e : all_examples()) {
        readme += e.where.rfind("README.md:", 0) == 0;
        auctl_page += e.where.rfind("auctl.1:", 0) == 0;
        daemon_page += e.where.rfind("nuv_audioctl.8:", 0) == 0;
    }
    EXPECT_GE(readme, 20u);
    EXPECT_GE(auctl_page, 10u);
    EXPECT_GE(daemon_page, 4u);
    EXPECT_EQ(troff_text(".B printf 'a\\en' | auctl \\-\\-help"), "printf 'a\\n' | auctl --help");
}

}  // namespace
