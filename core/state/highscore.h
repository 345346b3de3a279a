#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

// The beginnings of a high-score store. The machine builds both objects and
// keeps them for its lifetime; nothing records, reads or writes a score yet,
// and the store has no file format.
namespace highscore {

struct StoredScore {
    uint64_t value = 0;
    std::string name;
    std::string note;
    uint64_t time = 0;
};

class HighScoreTracker {
public:
    struct Entry {
        uint64_t value = 0;
        uint32_t address = 0;
    };
    struct Table {
        std::string name;
        std::vector<Entry> entries;
    };
    struct Named {
        std::string name;
        uint64_t value = 0;
    };

    HighScoreTracker() = default;
    HighScoreTracker(const HighScoreTracker&) = delete;
    HighScoreTracker& operator=(const HighScoreTracker&) = delete;

    uint64_t game_id = 0;
    std::string game_title;
    std::string player;
    int32_t max_entries = 5;
    uint32_t flags = 0;
    std::vector<Entry> watched;
    std::vector<Table> tables;
    std::vector<Named> candidates;
    std::vector<Named> recent;
    std::string status;
    std::function<void()> on_change;
};

class HighScoreStorage {
public:
    // The folder as given, with a "/" added when it is not empty and lacks one.
    explicit HighScoreStorage(std::string folder);
    HighScoreStorage(const HighScoreStorage&) = delete;
    HighScoreStorage& operator=(const HighScoreStorage&) = delete;

    const std::string& folder() const { return folder_; }
    const std::map<std::string, std::vector<StoredScore>>& scores() const { return scores_; }
    const std::map<std::string, bool>& flags() const { return flags_; }

private:
    std::string folder_;
    std::map<std::string, std::vector<StoredScore>> scores_;
    std::map<std::string, bool> flags_;
};

}  // namespace highscore
