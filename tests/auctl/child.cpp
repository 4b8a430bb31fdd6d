// Child processes on pipes, for the auctl tests.
#include "child.h"

#include "launch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

namespace {

void make_pipe(int fds[2])
{
    // Close-on-exec keeps these ends out of programs started later; a stray copy of a write end
    // would hold back the end of file its reader waits for.
    if (pipe2(fds, O_CLOEXEC) < 0)
        throw std::runtime_error("pipe failed");
}

std::string read_all(int fd)
{
    std::string text;
    char buf[4096];
    ssize_t got;
    // An interrupted read is retried; end of file or any other error ends the loop, and the text
    // read so far is returned.
    while ((got = read(fd, buf, sizeof buf)) > 0 || (got < 0 && errno == EINTR))
        if (got > 0)
            text.append(buf, static_cast<size_t>(got));
    return text;
}

}  // namespace

Child::Child(const std::vector<std::string> &argv)
{
    int in[2], out[2], err[2];
    make_pipe(in);
    make_pipe(out);
    make_pipe(err);
    launch_options options;
    options.argv = argv;
    options.fds[0] = in[0];
    options.fds[1] = out[1];
    options.fds[2] = err[1];
    options.own_group = true;  // so that a hung child is killed with all it started
    pid_ = launch_child(options);
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    // The parent must drop its copies of the child's ends: while it held out[1] or err[1],
    // read_all would never reach end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    signal(SIGPIPE, SIG_IGN);  // a child that ended must not kill the test through its stdin
}

Child::~Child()
{
    if (!status_) {
        // Without a status the child is not yet reaped, so pid_ still names it and its group;
        // wait_exit then reaps it.
        kill(-pid_, SIGKILL);
        wait_exit(5s);
    }
    for (int fd : {in_, out_, err_})
        if (fd >= 0)
            close(fd);
}

void Child::write_stdin(const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = write(in_, text.data() + done, text.size() - done);
        if (wrote < 0 && errno != EINTR)
            throw std::runtime_error("write to the child's stdin failed");
        // A pipe may take only part of the text: if 4096 of 5000 bytes went, the next round offers
        // the last 904. An interrupted write adds nothing and is repeated.
        done += wrote > 0 ? static_cast<size_t>(wrote) : 0;
    }
}

void Child::close_stdin()
{
    close(in_);
    in_ = -1;
}

void Child::send_signal(int sig) const
{
    kill(pid_, sig);
}

void Child::kill_all() const
{
    kill(-pid_, SIGKILL);
}

// Lines already in out_buffer_ are returned without reading, even at a zero timeout. At a timeout,
// end of file or read error the result is empty, and an unfinished line stays in the buffer for
// rest_of_stdout.
std::optional<std::string> Child::read_line(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto eol = out_buffer_.find('\n');
        if (eol != std::string::npos) {
            std::string line = out_buffer_.substr(0, eol);
            out_buffer_.erase(0, eol + 1);
            return line;
        }
        // Recomputed each round, so that output without a line feed cannot extend the deadline; a
        // negative value must not reach poll, which would wait without limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd pfd{out_, POLLIN, 0};
        if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
            return std::nullopt;
        char buf[4096];
        const ssize_t got = read(out_, buf, sizeof buf);
        if (got <= 0)
            return std::nullopt;
        out_buffer_.append(buf, static_cast<size_t>(got));
    }
}

std::optional<int> Child::wait_exit(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
        int status = 0;
        // The child can be reaped only once, so its status is kept in status_ and later calls
        // return it at once.
        if (waitpid(pid_, &status, WNOHANG) == pid_)
            status_ = status;
        else if (std::chrono::steady_clock::now() >= deadline)
            break;
        else
            std::this_thread::sleep_for(10ms);
    }
    return status_;
}

std::string Child::rest_of_stdout()
{
    // read_line may have read beyond the line it returned, so the buffered text goes before what
    // the pipe still holds.
    std::string text = std::move(out_buffer_);
    out_buffer_.clear();
    return text + read_all(out_);
}

std::string Child::stderr_text()
{
    return read_all(err_);
}

FinishedRun run_to_end(const std::vector<std::string> &argv, const std::string &input,
                        std::chrono::milliseconds timeout)
{
    Child child(argv);
    child.write_stdin(input);
    child.close_stdin();
    FinishedRun run;
    auto status = child.wait_exit(timeout);
    if (!status) {  // so that reading its output cannot hang
        child.kill_all();
        status = child.wait_exit(5s);
    }
    // A child ended by a signal, as after kill_all, leaves exit_status at -1.
    if (status && WIFEXITED(*status))
        run.exit_status = WEXITSTATUS(*status);
    run.out = child.rest_of_stdout();
    run.err = child.stderr_text();
    return run;
}
