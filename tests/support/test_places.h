#pragma once

#include <string>
#include <vector>

namespace vantrel::test {

// Every test process runs in places of its own, made at its start and
// removed at its end, so that what a test sees never depends on the
// tester's home, environment or umask, and a test leaves the tester's home
// and the system's temporary folder as it found them: a home (HOME, and the
// home the user's turns look for) and a folder that stands for the system's
// temporary folder (TMPDIR, the tests' temporary folders, and the one the
// user's turns fall back to). The runs the tests start meet there too
// (child_environment).
void set_up_test_places();

// The test process's own home.
const std::string& test_home();

// The folder that stands for "/tmp" in the test process and the runs it
// starts: open to every user (mode 1777), as "/tmp" is.
const std::string& test_system_tmp();

// The user's turns looked for in `home` (none when empty) and `temp` in
// this process for the life of the object, what was said before taken
// first; then in the test's places again.
class TurnRootsScope {
public:
    TurnRootsScope(const std::string& home, const std::string& temp);
    ~TurnRootsScope();
    TurnRootsScope(const TurnRootsScope&) = delete;
    TurnRootsScope& operator=(const TurnRootsScope&) = delete;
};

// The environment of a run a test starts: the test's own (`environ`), with
// `env` before it (the run's own settings win), and the preload that keeps
// the run's places in the test's joined to any the run is given.
std::vector<std::string> child_environment(const std::vector<std::string>& env);

}  // namespace vantrel::test
