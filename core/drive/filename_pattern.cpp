/*
 * Matches names against '?' and '*' patterns in one iterative pass; one entry point folds ASCII
 * lower case to upper and the other compares bytes exactly.
 */
#include "core/drive/filename_pattern.h"

namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }
char same(char c) { return c; }

// Backtracking over the last star only: every earlier star is covered by it,
// so the walk stays linear in practice and never recurses.
template <char (*Fold)(char)>
bool matches_pattern(const std::string& pattern, const std::string& name) {
    size_t p = 0;
    size_t n = 0;
    size_t star = std::string::npos;
    size_t star_name = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || Fold(pattern[p]) == Fold(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_name = n;
        } else if (star != std::string::npos) {
            // The last star takes one more name byte and matching resumes after it: "A*C" against
            // "ABBC" retries from the second B.
            p = star + 1;
            n = ++star_name;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace

bool loader_filename_matches_pattern(const std::string& pattern, const std::string& name) {
    return matches_pattern<upper>(pattern, name);
}

bool dos_filename_matches_pattern(const std::string& pattern, const std::string& name) {
    return matches_pattern<same>(pattern, name);
}

bool is_filename_pattern(const std::string& name) { return name.find_first_of("*?") != std::string::npos; }
