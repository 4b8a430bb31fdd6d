// The Debian package that `cpack -G DEB` makes of this build (the ctest
// fixture "deb_package" builds it into PACKAGE_DIR): what it holds, what it
// depends on, and that its daemon starts and obeys auctl.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "child.h"
#include "daemon.h"

namespace {

// The one .deb in the package folder, "" when there is none.
std::string package_path()
{
    std::string found;
    if (DIR *dir = opendir(PACKAGE_DIR)) {
        while (dirent *entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".deb") == 0)
                found = std::string(PACKAGE_DIR) + "/" + name;
        }
        closedir(dir);
    }
    return found;
}

class DebPackage : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (access("/usr/bin/dpkg-deb", X_OK) != 0)
            GTEST_SKIP() << "dpkg-deb is not installed (tools/setup installs dpkg-dev)";
        deb_ = package_path();
        ASSERT_NE(deb_, "") << "no .deb in " << PACKAGE_DIR << " (the deb_package fixture failed?)";
    }

    FinishedRun dpkg_deb(std::initializer_list<std::string> args) const
    {
        std::vector<std::string> argv{"/usr/bin/dpkg-deb"};
        argv.insert(argv.end(), args);
        argv.push_back(deb_);
        return run_to_end(argv);
    }

    std::string deb_;
};

struct PackagedFile {
    const char *path;
    const char *mode;
};

TEST_F(DebPackage, HoldsTheProgramsAndManualPagesWhereTheyBelong)
{
    const FinishedRun list = dpkg_deb({"--contents"});
    ASSERT_EQ(list.exit_status, 0) << list.err;
    for (const PackagedFile &file :
         {PackagedFile{"./usr/sbin/nuv_audioctl", "-rwxr-xr-x"},
          PackagedFile{"./usr/bin/auctl", "-rwxr-xr-x"},
          PackagedFile{"./usr/share/man/man8/nuv_audioctl.8.gz", "-rw-r--r--"},
          PackagedFile{"./usr/share/man/man1/auctl.1.gz", "-rw-r--r--"},
          PackagedFile{"./usr/share/bash-completion/completions/auctl", "-rw-r--r--"},
          PackagedFile{"./usr/share/doc/nuv-audioctl/copyright", "-rw-r--r--"},
          PackagedFile{"./usr/share/doc/nuv-audioctl/changelog.gz", "-rw-r--r--"},
          PackagedFile{"./usr/lib/systemd/system/nuv_audioctl.service", "-rw-r--r--"}}) {
        const size_t at = list.out.find(std::string(" ") + file.path + "\n");
        ASSERT_NE(at, std::string::npos) << file.path << " missing from\n" << list.out;
        const size_t line = list.out.rfind('\n', at) + 1;  // 0 for the first line
        EXPECT_EQ(list.out.compare(line, 10, file.mode), 0) << list.out.substr(line, at - line);
    }
    EXPECT_EQ(list.out.find("gtest"), std::string::npos) << "test programs were packaged";
}

TEST_F(DebPackage, DependsOnTheTclRuntime)
{
    const FinishedRun fields = dpkg_deb({"--field"});
    ASSERT_EQ(fields.exit_status, 0) << fields.err;
    EXPECT_NE(fields.out.find("Package: nuv-audioctl\n"), std::string::npos) << fields.out;
    const size_t depends = fields.out.find("Depends: ");
    ASSERT_NE(depends, std::string::npos) << fields.out;
    const std::string line = fields.out.substr(depends, fields.out.find('\n', depends) - depends);
    EXPECT_NE(line.find("libtcl8.6"), std::string::npos) << line;
    EXPECT_NE(line.find("libc6"), std::string::npos) << line;
    EXPECT_NE(line.find("adduser"), std::string::npos) << "postinst runs adduser\n" << line;
}

TEST_F(DebPackage, ManualPagesRenderWithoutWarnings)
{
    if (access("/usr/bin/man", X_OK) != 0)
        GTEST_SKIP() << "man is not installed";
    for (const char *page : {"nuv_audioctl.8", "auctl.1"}) {
        const FinishedRun run = run_to_end(
            {"/usr/bin/env", "MANWIDTH=80", "/usr/bin/man", "--warnings", "-l",
             std::string(PROJECT_DIR) + "/man/" + page});
        EXPECT_EQ(run.exit_status, 0) << page << ": " << run.err;
        EXPECT_EQ(run.err, "") << page;
        EXPECT_NE(run.out.find("EXIT STATUS"), std::string::npos) << page;
    }
}

// Debian's own checker, at its most demanding: no error, no warning.
TEST_F(DebPackage, LintianFindsNoErrorOrWarning)
{
    if (access("/usr/bin/lintian", X_OK) != 0)
        GTEST_SKIP() << "lintian is not installed (tools/setup installs it)";
    const FinishedRun run = run_to_end(
        {"/usr/bin/lintian", "--pedantic", "--fail-on", "error,warning", "--display-level",
         ">=warning", "--no-tag-display-limit", deb_},
        "", 240s);
    EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find("E: "), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("W: "), std::string::npos) << run.out;
}

// The package unpacked into a fresh folder, removed at the end: its files
// under root(), its control files (postinst, ...) under control().
class UnpackedPackage : public DebPackage {
protected:
    void SetUp() override
    {
        DebPackage::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        char dir[] = "/tmp/nuv-deb-test.XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        for (const auto &[option, where] : {std::pair<const char *, std::string>{"-x", root()}, {"-e", control()}}) {
            const FinishedRun run = run_to_end({"/usr/bin/dpkg-deb", option, deb_, where});
            ASSERT_EQ(run.exit_status, 0) << run.err;
        }
    }
    void TearDown() override
    {
        if (!dir_.empty())
            run_to_end({"/bin/rm", "-rf", dir_});
    }
    std::string root() const { return dir_ + "/root"; }
    std::string control() const { return dir_ + "/control"; }

    std::string dir_;
};

// The unit: the daemon as a dedicated user in group audio, its pid file
// under /run, its kept levels under /var/lib, ready when it says so, its
// output in the journal, and nothing that enables it.
TEST_F(UnpackedPackage, ServiceRunsTheDaemonAsItsOwnUserAndIsNotEnabled)
{
    std::ifstream in(root() + "/usr/lib/systemd/system/nuv_audioctl.service");
    const std::string unit((std::istreambuf_iterator<char>(in)), {});
    for (const char *line : {"ExecStart=/usr/sbin/nuv_audioctl --pid-file /run/nuv_audioctl/nuv_audioctl.pid "
                             "--state-file /var/lib/nuv_audioctl/levels\n",
                             "Type=notify\n", "User=nuv_audioctl\n", "SupplementaryGroups=audio\n",
                             "RuntimeDirectory=nuv_audioctl\n", "StateDirectory=nuv_audioctl\n",
                             "StandardError=journal\n"})
        EXPECT_NE(unit.find(std::string("\n") + line), std::string::npos) << line << unit;
    EXPECT_EQ(unit.find("[Install]"), std::string::npos) << "the controller starts it; nothing enables it";
    for (const char *name : {"/preinst", "/postinst", "/prerm", "/postrm"}) {
        std::ifstream in_script(control() + name);
        for (std::string line; std::getline(in_script, line);) {
            EXPECT_EQ(line.find("enable"), std::string::npos) << name << ": " << line;
            if (line.find("systemctl") != std::string::npos) {
                EXPECT_NE(line.find("daemon-reload"), std::string::npos) << name << ": " << line;
            }
        }
    }
}

// systemd's own rating of how far the unit confines the daemon: exposure
// 2.5 or lower, without the settings that would stop it working (the
// controller is on the host's network and its datagrams come from the
// host's own addresses; /proc/locks tells a running copy; the audio group
// must stay mapped).
TEST_F(UnpackedPackage, ServiceIsConfinedToAnExposureOfTwoAndAHalfOrLower)
{
    if (access("/usr/bin/systemd-analyze", X_OK) != 0)
        GTEST_SKIP() << "systemd-analyze is not installed (Debian's systemd package)";
    const std::string unit_path = root() + "/usr/lib/systemd/system/nuv_audioctl.service";
    const FinishedRun run =
        run_to_end({"/usr/bin/systemd-analyze", "security", "--offline=true", "--no-pager", unit_path}, "", 60s);
    if (run.err.find("--offline") != std::string::npos && run.err.find("unrecognized") != std::string::npos)
        GTEST_SKIP() << "this systemd-analyze rates no unit file offline: " << run.err;
    const std::string overall = "Overall exposure level for nuv_audioctl.service: ";
    const size_t at = run.out.find(overall);
    ASSERT_NE(at, std::string::npos) << run.out << run.err;
    const double exposure = std::stod(run.out.substr(at + overall.size()));
    EXPECT_LE(exposure, 2.5) << run.out;

    std::ifstream in(unit_path);
    const std::string unit((std::istreambuf_iterator<char>(in)), {});
    for (const char *breaks_it : {"\nPrivateNetwork=yes", "\nIPAddressDeny=", "\nProcSubset=pid", "\nPrivateUsers=yes"})
        EXPECT_EQ(unit.find(breaks_it), std::string::npos) << breaks_it + 1;
    for (const char *needed : {"\nSupplementaryGroups=audio\n", "\nRestrictAddressFamilies=AF_INET AF_UNIX AF_NETLINK\n"})
        EXPECT_NE(unit.find(needed), std::string::npos) << needed + 1;
}

// systemd's own check of the unit, with the packaged daemon and manual
// page where the unit names them (a mount namespace of its own).
TEST_F(UnpackedPackage, SystemdAnalyzeVerifiesTheService)
{
    if (access("/usr/bin/systemd-analyze", X_OK) != 0)
        GTEST_SKIP() << "systemd-analyze is not installed (Debian's systemd package)";
    if (access("/usr/lib/systemd/system/sysinit.target", F_OK) != 0 &&
        access("/lib/systemd/system/sysinit.target", F_OK) != 0)
        GTEST_SKIP() << "systemd's own units are not installed: verify has nothing to check against";
    const std::string script =
        "set -e; root=$1\n"
        "mount --bind \"$root/usr/sbin\" /usr/sbin\n"
        "mount --bind \"$root/usr/share/man\" /usr/share/man\n"
        "exec systemd-analyze verify \"$root/usr/lib/systemd/system/nuv_audioctl.service\"\n";
    const FinishedRun run = run_to_end(
        {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", script, "sh", root()}, "",
        60s);
    EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
}

// The package's life as dpkg drives its scripts, on a copy of /etc in a
// mount namespace of their own (the host's users stay as they are), on a
// system without an audio group (removed from the copy with the users whose
// primary group it is, so the host's users never matter), with systemd "running" (its marker folder)
// and systemctl and deb-systemd-invoke standing in to log what they are
// asked: install (postinst configure, twice without harm) makes the user in
// its own group and audio, which it creates, and reloads systemd; upgrade
// and remove stop the service (prerm) and remove reloads systemd (postrm);
// a remove keeps the kept levels in /var/lib, a purge removes them;
// a purge while a process of the user runs says so and keeps the user; a
// purge once it ended removes the user and its group, silently.
TEST_F(UnpackedPackage, MaintainerScriptsInstallRemoveAndPurge)
{
    if (access("/etc/shadow", R_OK) != 0 || access("/usr/sbin/adduser", X_OK) != 0 ||
        access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs real root, adduser and setpriv, to run the maintainer scripts on a copy of /etc";
    const std::string script =
        "set -e; control=$1; etc=$2; fake=$3\n"
        "mount -t tmpfs nuv-etc \"$etc\"; cp -a /etc/. \"$etc\"/; mount --bind \"$etc\" /etc\n"
        // No audio group in the copy, whoever has it on this machine: its
        // users (mpd's, whose primary group it is) and the group itself go.
        "audio_gid=$(getent group audio | cut -d: -f3)\n"
        "if [ -n \"$audio_gid\" ]; then\n"
        "  members=$(awk -F: -v g=\"$audio_gid\" '$4 == g { print $1 }' /etc/passwd)\n"
        "  for file in passwd shadow; do\n"
        "    awk -F: -v names=\" $(echo $members) \" 'index(names, \" \" $1 \" \") == 0' /etc/$file >\"$fake/$file\"\n"
        "    cat \"$fake/$file\" >/etc/$file\n"
        "  done\n"
        "  for file in group gshadow; do\n"
        "    grep -v '^audio:' /etc/$file >\"$fake/$file\" || true; cat \"$fake/$file\" >/etc/$file\n"
        "  done\n"
        "fi\n"
        "mount -t tmpfs nuv-run /run; mkdir -p /run/systemd/system\n"
        "mount -t tmpfs nuv-lib /var/lib; mkdir /var/lib/nuv_audioctl; echo kept >/var/lib/nuv_audioctl/levels\n"
        "for tool in systemctl deb-systemd-invoke; do\n"
        "  printf '#!/bin/sh\\necho \"%s $*\" >>\"%s/calls\"\\n' \"$tool\" \"$fake\" >\"$fake/$tool\"\n"
        "  chmod 755 \"$fake/$tool\"\n"
        "done\n"
        "export PATH=\"$fake:$PATH\"\n"
        "\"$control/postinst\" configure; \"$control/postinst\" configure\n"
        "echo \"user: $(getent passwd nuv_audioctl | cut -d: -f1,6,7)\"\n"
        "echo \"groups: $(id -nG nuv_audioctl)\"\n"
        "echo \"audio: $(getent group audio | cut -d: -f1,4)\"\n"
        "\"$control/prerm\" upgrade 0.9; \"$control/prerm\" remove; \"$control/postrm\" remove\n"
        "echo \"state after remove: $(cat /var/lib/nuv_audioctl/levels)\"\n"
        "setpriv --reuid=nuv_audioctl --regid=nuv_audioctl --clear-groups sleep 60 & user_pid=$!\n"
        "uid=$(id -u nuv_audioctl)\n"
        "while [ \"$(stat -c %u /proc/$user_pid)\" != \"$uid\" ]; do sleep 0.05; done\n"
        "echo \"user pid: $user_pid\"\n"
        "\"$control/postrm\" purge 2>\"$fake/purge.err\"\n"
        "echo \"purge said: $(cat \"$fake/purge.err\")\"\n"
        "echo \"while it runs: $(getent passwd nuv_audioctl | cut -d: -f1)|$(getent group nuv_audioctl | cut -d: -f1)\"\n"
        "kill $user_pid; wait $user_pid || true\n"
        "\"$control/postrm\" purge 2>\"$fake/purge2.err\"\n"
        "echo \"then purge said: $(cat \"$fake/purge2.err\")|\"\n"
        "echo \"after purge: $(getent passwd nuv_audioctl)|$(getent group nuv_audioctl)\"\n"
        "echo \"state after purge: $(ls -A /var/lib)\"\n"
        "echo \"audio after purge: $(getent group audio | cut -d: -f1)\"\n"
        "sed 's/^/call: /' \"$fake/calls\"\n";
    const std::string etc = dir_ + "/etc", fake = dir_ + "/fake";
    ASSERT_EQ(mkdir(etc.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(fake.c_str(), 0755), 0);
    const FinishedRun run = run_to_end({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                                         script, "sh", control(), etc, fake},
                                        "", 120s);
    ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
    const std::string &out = run.out;
    EXPECT_NE(out.find("user: nuv_audioctl:/nonexistent:/usr/sbin/nologin\n"), std::string::npos) << out;
    EXPECT_NE(out.find("groups: nuv_audioctl audio\n"), std::string::npos) << out;
    EXPECT_NE(out.find("audio: audio:nuv_audioctl\n"), std::string::npos) << "postinst made the audio group\n" << out;
    const size_t pid_at = out.find("user pid: ");
    ASSERT_NE(pid_at, std::string::npos) << out;
    const std::string user_pid = out.substr(pid_at + 10, out.find('\n', pid_at) - pid_at - 10);
    EXPECT_NE(out.find("purge said: nuv-audioctl: the user nuv_audioctl and its group are kept: processes of it "
                       "still run (pid " + user_pid + "); end them, then run: deluser --system nuv_audioctl\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("while it runs: nuv_audioctl|nuv_audioctl\n"), std::string::npos) << out;
    EXPECT_NE(out.find("after purge: |\n"), std::string::npos) << out;
    // Nothing said when it went well: not deluser's note on a crontab that
    // a system user never has (without cron installed).
    EXPECT_NE(out.find("then purge said: |\n"), std::string::npos) << out;
    EXPECT_NE(out.find("state after remove: kept\n"), std::string::npos) << "a remove keeps the state\n" << out;
    EXPECT_NE(out.find("state after purge: \n"), std::string::npos) << "a purge removes the state\n" << out;
    EXPECT_NE(out.find("audio after purge: audio\n"), std::string::npos) << "the audio group is the system's" << out;
    const size_t calls_at = out.find("call: ");
    ASSERT_NE(calls_at, std::string::npos) << out;
    const std::string calls = out.substr(calls_at);
    EXPECT_EQ(calls, "call: systemctl --system daemon-reload\n"
                     "call: systemctl --system daemon-reload\n"
                     "call: deb-systemd-invoke stop nuv_audioctl.service\n"
                     "call: deb-systemd-invoke stop nuv_audioctl.service\n"
                     "call: systemctl --system daemon-reload\n")
        << out;
}

// Unpacked as dpkg would install it, in this test's sandbox, on the simulator.
TEST_F(UnpackedPackage, PackagedDaemonStartsAndPackagedAuctlEndsIt)
{
    SimMixer sim;
    std::vector<std::string> argv{"/usr/bin/env"};
    for (const std::string &entry : sim.environment())
        argv.push_back(entry);
    argv.push_back(root() + "/usr/sbin/nuv_audioctl");
    Controller controller;
    Child daemon(argv);
    EXPECT_EQ(controller.startup_announcements().size(), 4u);

    const FinishedRun exit = run_to_end({root() + "/usr/bin/auctl", "exit"});
    EXPECT_EQ(exit.exit_status, 0) << exit.err;
    const auto status = daemon.wait_exit(5s);
    ASSERT_TRUE(status) << "the packaged daemon did not end on exit";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << daemon.stderr_text();
}

// The daemon started as the unit starts it: its pid file in the runtime
// folder systemd makes, removed when it ends.
TEST_F(UnpackedPackage, PackagedDaemonKeepsItsPidFileWhereTheServiceSays)
{
    std::ifstream in(root() + "/usr/lib/systemd/system/nuv_audioctl.service");
    std::string exec_start;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("ExecStart=", 0) == 0)
            exec_start = line.substr(10);
    const std::string pid_option = " --pid-file /run/nuv_audioctl/nuv_audioctl.pid";
    ASSERT_EQ(exec_start, "/usr/sbin/nuv_audioctl" + pid_option + " --state-file /var/lib/nuv_audioctl/levels");
    // RuntimeDirectory=, in a folder of this test's own.
    const std::string run_dir = dir_ + "/run/nuv_audioctl", pid_file = run_dir + "/nuv_audioctl.pid";
    ASSERT_EQ(run_to_end({"/bin/mkdir", "-p", run_dir}).exit_status, 0);

    SimMixer sim;
    std::vector<std::string> argv{"/usr/bin/env"};
    for (const std::string &entry : sim.environment())
        argv.push_back(entry);
    for (const std::string &arg : {root() + "/usr/sbin/nuv_audioctl", std::string("--pid-file"), pid_file})
        argv.push_back(arg);
    Controller controller;
    Child daemon(argv);
    ASSERT_EQ(controller.startup_announcements().size(), 4u);
    std::ifstream pid_in(pid_file);
    std::string pid;
    EXPECT_TRUE(std::getline(pid_in, pid)) << "no pid file in " << run_dir;
    EXPECT_FALSE(pid.empty());
    EXPECT_NE(access("/var/tmp/nuv_audioctl.pid", F_OK), 0);
    controller.command("exit");
    const auto status = daemon.wait_exit(5s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << daemon.stderr_text();
    EXPECT_NE(access(pid_file.c_str(), F_OK), 0) << "the pid file stayed";
}

}  // namespace
