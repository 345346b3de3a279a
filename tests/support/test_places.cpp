/*
 * Gives each test process its own home and temporary folder under one fresh root. It points the
 * environment and the file-turn roots at them and removes the tree at exit. set_up_test_places
 * must run before the tests; later calls do nothing. test_home and test_system_tmp return the
 * paths it stored. TurnRootsScope swaps the turn roots for a while and then restores these, and
 * child_environment builds the environment that a started run sees.
 */
#include "support/test_places.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "core/common/file_turn.h"

extern char** environ;

namespace vantrel::test {

namespace {

namespace fs = std::filesystem;

// An empty root means the places are not made yet. maker is the pid that made them.
struct Places {
    std::string root, home, tmp;
    pid_t maker = 0;
};

// The static is built before atexit registers remove_at_exit, so it is destroyed only after that
// function has run.
Places& places() {
    static Places p;
    return p;
}

// Everything below `root` made removable by its owner, a folder a test
// closed (mode 0555) included, then removed.
void remove_places(const std::string& root) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // is_directory follows symlinks, so links are skipped to keep chmod inside the tree.
        // Errors are ignored and the walk goes on.
        if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
    }
    ::chmod(root.c_str(), 0700);
    fs::remove_all(root, ec);
}

void remove_at_exit() {
    Places& p = places();
    // A forked child that ends never takes the folders from its test.
    if (p.maker == ::getpid() && !p.root.empty()) remove_places(p.root);
}

// What the tester's environment may set that changes where the program
// reads and writes, or what it says and in which language: the tests set
// their own.
bool tester_setting(const std::string& name) {
    // rfind from position 0 only tests for a prefix.
    return name.rfind("VANTREL_", 0) == 0 || name.rfind("XDG_", 0) == 0 || name.rfind("LC_", 0) == 0 ||
           name == "LANG" || name == "LANGUAGE";
}

}  // namespace

void set_up_test_places() {
    Places& p = places();
    if (!p.root.empty()) return;
    // In the tester's temporary folder (TMPDIR), else the system's.
    std::string pattern;
    // mkdtemp fills the X's in place and returns null on failure, which clears the pattern before
    // the next base is tried.
    for (const std::string& base : {testing::TempDir(), std::string("/tmp/")}) {
        pattern = base + "vantrel-tests-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) break;
        pattern.clear();
    }
    if (pattern.empty()) {
        std::fprintf(stderr, "cannot make the tests' own folder in /tmp: %s\n", std::strerror(errno));
        std::exit(1);
    }
    p.root = pattern;
    p.home = p.root + "/home";
    p.tmp = p.root + "/tmp";
    // Recorded so that remove_at_exit in a forked child leaves the tree alone.
    p.maker = ::getpid();
    ::umask(022);
    // Runs of other users a test starts as root reach the temporary folder.
    ::chmod(p.root.c_str(), 0711);
    ::mkdir(p.home.c_str(), 0700);
    ::mkdir(p.tmp.c_str(), 0700);
    ::chmod(p.tmp.c_str(), 01777);
    std::atexit(remove_at_exit);

    // Names are gathered first because unsetenv changes environ while it is being walked.
    std::vector<std::string> unset;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // An entry without '=' is taken whole as its name.
        const std::string name = entry.substr(0, entry.find('='));
        if (tester_setting(name)) unset.push_back(name);
    }
    for (const std::string& name : unset) ::unsetenv(name.c_str());
    ::setenv("HOME", p.home.c_str(), 1);
    ::setenv("TMPDIR", p.tmp.c_str(), 1);
    ::setenv("TEST_TMPDIR", p.tmp.c_str(), 1);
    ::setenv("VANTREL_PASSWD_HOME", p.home.c_str(), 1);
    ::setenv("VANTREL_SYSTEM_TMP", p.tmp.c_str(), 1);
    image_file_io::set_turn_roots(p.home, p.tmp);
}

const std::string& test_home() { return places().home; }

const std::string& test_system_tmp() { return places().tmp; }

// The notices are taken after each swap, so nothing said under the old roots reaches the caller.
TurnRootsScope::TurnRootsScope(const std::string& home, const std::string& temp) {
    image_file_io::set_turn_roots(home, temp);
    image_file_io::take_turn_notices();
}

TurnRootsScope::~TurnRootsScope() {
    image_file_io::set_turn_roots(test_home(), test_system_tmp());
    image_file_io::take_turn_notices();
}

std::vector<std::string> child_environment(const std::vector<std::string>& env) {
    constexpr char kPreload[] = "LD_PRELOAD=";
    // Every env entry is kept, duplicates included. An environ entry is kept only when no earlier
    // entry used its name. LD_PRELOAD words from both sources and from the build's list are merged
    // without repeats, env's words first.
    std::vector<std::string> preloads, result;
    std::set<std::string> given;
    const auto add_preloads = [&preloads](const std::string& list) {
        std::istringstream words(list);
        for (std::string word; words >> word;) {
            if (std::find(preloads.begin(), preloads.end(), word) == preloads.end()) preloads.push_back(word);
        }
    };
    const auto take = [&](const std::string& entry, bool from_env) {
        const std::string name = entry.substr(0, entry.find('='));
        if (name + "=" == kPreload) {
            add_preloads(entry.substr(sizeof kPreload - 1));
            return;
        }
        if (!from_env && given.count(name) != 0) return;
        given.insert(name);
        result.push_back(entry);
    };
    for (const std::string& entry : env) take(entry, true);
    for (char** e = environ; *e != nullptr; ++e) take(*e, false);
    add_preloads(VANTREL_USER_PLACES_PRELOAD);
    std::string joined = kPreload;
    // The joined entry is always added, as a bare LD_PRELOAD= when there are no words. For
    // example, env "LD_PRELOAD=a.so" and environ "LD_PRELOAD=a.so b.so" give a.so b.so, followed
    // by the build's words.
    for (size_t i = 0; i < preloads.size(); ++i) joined += (i ? " " : "") + preloads[i];
    result.push_back(joined);
    return result;
}

}  // namespace vantrel::test
