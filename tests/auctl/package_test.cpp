// The Debian package that `cpack -G DEB` makes of this build (the ctest
// fixture "deb_package" builds it into PACKAGE_DIR): what it holds, what it
// depends on, and that its daemon starts and obeys auctl.
#include <gtest/gtest.h>

#include <dirent.h>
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

    finished_run dpkg_deb(std::initializer_list<std::string> args) const
    {
        std::vector<std::string> argv{"/usr/bin/dpkg-deb"};
        argv.insert(argv.end(), args);
        argv.push_back(deb_);
        return run_to_end(argv);
    }

    std::string deb_;
};

struct packaged_file {
    const char *path;
    const char *mode;
};

TEST_F(DebPackage, HoldsTheProgramsAndManualPagesWhereTheyBelong)
{
    const finished_run list = dpkg_deb({"--contents"});
    ASSERT_EQ(list.exit_status, 0) << list.err;
    for (const packaged_file &file :
         {packaged_file{"./usr/sbin/nuv_audioctl", "-rwxr-xr-x"},
          packaged_file{"./usr/bin/auctl", "-rwxr-xr-x"},
          packaged_file{"./usr/share/man/man8/nuv_audioctl.8.gz", "-rw-r--r--"},
          packaged_file{"./usr/share/man/man1/auctl.1.gz", "-rw-r--r--"},
          packaged_file{"./usr/share/bash-completion/completions/auctl", "-rw-r--r--"},
          packaged_file{"./usr/share/doc/nuv-audioctl/copyright", "-rw-r--r--"},
          packaged_file{"./usr/share/doc/nuv-audioctl/changelog.gz", "-rw-r--r--"}}) {
        const size_t at = list.out.find(std::string(" ") + file.path + "\n");
        ASSERT_NE(at, std::string::npos) << file.path << " missing from\n" << list.out;
        const size_t line = list.out.rfind('\n', at) + 1;  // 0 for the first line
        EXPECT_EQ(list.out.compare(line, 10, file.mode), 0) << list.out.substr(line, at - line);
    }
    EXPECT_EQ(list.out.find("gtest"), std::string::npos) << "test programs were packaged";
}

TEST_F(DebPackage, DependsOnTheTclRuntime)
{
    const finished_run fields = dpkg_deb({"--field"});
    ASSERT_EQ(fields.exit_status, 0) << fields.err;
    EXPECT_NE(fields.out.find("Package: nuv-audioctl\n"), std::string::npos) << fields.out;
    const size_t depends = fields.out.find("Depends: ");
    ASSERT_NE(depends, std::string::npos) << fields.out;
    const std::string line = fields.out.substr(depends, fields.out.find('\n', depends) - depends);
    EXPECT_NE(line.find("libtcl8.6"), std::string::npos) << line;
    EXPECT_NE(line.find("libc6"), std::string::npos) << line;
}

TEST_F(DebPackage, ManualPagesRenderWithoutWarnings)
{
    if (access("/usr/bin/man", X_OK) != 0)
        GTEST_SKIP() << "man is not installed";
    for (const char *page : {"nuv_audioctl.8", "auctl.1"}) {
        const finished_run run = run_to_end(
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
    const finished_run run = run_to_end(
        {"/usr/bin/lintian", "--pedantic", "--fail-on", "error,warning", "--display-level",
         ">=warning", "--no-tag-display-limit", deb_},
        "", 240s);
    EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find("E: "), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("W: "), std::string::npos) << run.out;
}

// Unpacked as dpkg would install it, in this test's sandbox, on the simulator.
TEST_F(DebPackage, PackagedDaemonStartsAndPackagedAuctlEndsIt)
{
    char dir[] = "/tmp/nuv-deb-test.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string root = dir;
    const finished_run extract = run_to_end({"/usr/bin/dpkg-deb", "-x", deb_, root});
    ASSERT_EQ(extract.exit_status, 0) << extract.err;

    SimMixer sim;
    std::vector<std::string> argv{"/usr/bin/env"};
    for (const std::string &entry : sim.environment())
        argv.push_back(entry);
    argv.push_back(root + "/usr/sbin/nuv_audioctl");
    Controller controller;
    Child daemon(argv);
    EXPECT_EQ(controller.startup_announcements().size(), 4u);

    const finished_run exit = run_to_end({root + "/usr/bin/auctl", "exit"});
    EXPECT_EQ(exit.exit_status, 0) << exit.err;
    const auto status = daemon.wait_exit(5s);
    ASSERT_TRUE(status) << "the packaged daemon did not end on exit";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << daemon.stderr_text();
    run_to_end({"/bin/rm", "-rf", root});
}

}  // namespace
