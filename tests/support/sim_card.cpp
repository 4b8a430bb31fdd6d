/*
 * Gives a test its own ALSA card made of two files in a temporary folder: an .asoundrc that loads
 * the control plugin and a state file. The constructor writes both; afterwards set and get go
 * through the state file, whose path child programs receive in NUV_ALSA_SIM. Programs reach the
 * card either through run, which collects their output, or with the settings that environment and
 * apply_to_this_process hand over.
 */
#include "sim_card.h"

#include "card_state.h"
#include "launch.h"
#include "sim_mixer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#ifndef NUV_ALSA_SIM_PLUGIN
#error "NUV_ALSA_SIM_PLUGIN must name the built control plugin"
#endif

namespace {

// Replaces a state with another whole; for card_state_update.
void replace_state(CardState &state, void *data)
{
    state = *static_cast<const CardState *>(data);
}

// Reads everything a descriptor gives until its end.
std::string read_all(int fd)
{
    std::string text;
    char buffer[4096];
    ssize_t n;
    // An interrupted read is tried again; any other error ends the loop like the end of the data,
    // keeping the text so far.
    while ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            text.append(buffer, static_cast<size_t>(n));
    return text;
}

}  // namespace

// Makes the HOME with its .asoundrc and the state file in the folder.
SimCard::SimCard(const std::vector<std::string> &state_lines)
{
    if (folder_.path().empty())
        return;
    home_ = folder_.path() + "/home";
    state_path_ = folder_.path() + "/card/state";
    std::filesystem::create_directories(home_);
    std::filesystem::create_directories(folder_.path() + "/card");
    std::ofstream(home_ + "/.asoundrc") << "ctl_type.nuv_sim { lib \"" << NUV_ALSA_SIM_PLUGIN << "\" }\n"
                                        << "ctl.!default { type nuv_sim }\n"
                                        << "ctl.nuvsim { type nuv_sim }\n";
    CardState state = card_state_defaults();
    for (const std::string &line : state_lines)
        EXPECT_EQ(card_state_apply(state, line), 0) << "bad state line: " << line;
    EXPECT_EQ(card_state_update(state_path_, replace_state, &state), 0) << state_path_ << ": " << strerror(errno);
}

void SimCard::set(const std::string &line)
{
    EXPECT_EQ(card_state_set(state_path_, line), 0) << state_path_ << ": \"" << line << "\": " << strerror(errno);
}

std::string SimCard::get(const std::string &key) const
{
    CardState state;
    if (card_state_load(state_path_, state) < 0)
        return "";
    return card_state_value(state, key);
}

long SimCard::raw_for_level(const std::string &control, int level) const
{
    long min = 0, max = 0;
    // A missing or non-numeric range leaves both ends at 0, so the result is 0. On a range of 0 to
    // 31, level 50 gives 15.5, which lround takes to 16.
    std::istringstream(get(control + "_range")) >> min >> max;
    return min + std::lround(level * static_cast<double>(max - min) / 100.0);
}

std::vector<std::string> SimCard::environment() const
{
    std::vector<std::string> env = no_oss_.environment();
    // The mixer's list already holds NUV_AUDIOCTL_ALSA=none, and launch_environment lets the later
    // entry of a name win, so these must come after it.
    env.push_back("HOME=" + home_);
    env.push_back("NUV_ALSA_SIM=" + state_path_);
    env.push_back("NUV_AUDIOCTL_ALSA=default");
    return env;
}

void SimCard::apply_to_this_process() const
{
    setenv("HOME", home_.c_str(), 1);
    setenv("NUV_ALSA_SIM", state_path_.c_str(), 1);
    setenv("NUV_AUDIOCTL_ALSA", "default", 1);
}

ProgramResult SimCard::run(const std::vector<std::string> &argv) const
{
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) < 0)
        return {-1, std::string("pipe: ") + strerror(errno)};
    launch_options options;
    options.argv = argv;
    // No preload: a sanitizer runtime would have to come first in amixer too.
    options.env = {"HOME=" + home_, "NUV_ALSA_SIM=" + state_path_, "LD_PRELOAD"};
    options.fds[1] = pipe_fds[1];
    options.fds[2] = pipe_fds[1];
    const pid_t pid = launch_child(options);
    // The parent's copy of the write end has to go before reading, or read_all would never see the
    // end. Reading comes before waitpid because a child that fills the pipe blocks until it is
    // emptied.
    close(pipe_fds[1]);
    const std::string output = read_all(pipe_fds[0]);
    close(pipe_fds[0]);
    int status = 0;
    // A failed start is caught first, since waitpid with -1 would wait for some other child. Death
    // by a signal also gives -1, while a program that cannot be executed gives 127.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return {-1, output};
    return {WEXITSTATUS(status), output};
}

bool SimCard::have_amixer()
{
    return access("/usr/bin/amixer", X_OK) == 0;
}
