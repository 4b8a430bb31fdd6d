// Runs auctl (or any program) as a child process with its standard input,
// output and error on pipes, for tests that look at what it prints.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;

class Child {
public:
    // Starts ARGV[0] (a path) with the arguments that follow it.
    explicit Child(const std::vector<std::string> &argv);
    ~Child();  // kills a child that still runs, with what it started
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    void write_stdin(const std::string &text);
    void close_stdin();
    void send_signal(int sig) const;
    // Kills the child and whatever it started (its process group).
    void kill_all() const;
    // The next line of standard output, without its line feed.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout);
    // The wait status, once the child ended within the timeout.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);
    // All that standard output still holds; call after wait_exit.
    std::string rest_of_stdout();
    // All of standard error; call after wait_exit.
    std::string stderr_text();

private:
    pid_t pid_ = -1;
    int in_ = -1;    // write end of the child's stdin
    int out_ = -1;   // read end of its stdout
    int err_ = -1;   // read end of its stderr
    std::string out_buffer_;  // stdout read but not yet returned
    std::optional<int> status_;
};

// What a child that ran to its end left behind.
struct FinishedRun {
    int exit_status = -1;  // -1 when it did not end normally in time
    std::string out;
    std::string err;
};

// Runs a child to its end with the given standard input; kills it when it
// has not ended within the timeout.
FinishedRun run_to_end(const std::vector<std::string> &argv, const std::string &input = "",
                        std::chrono::milliseconds timeout = 10s);
