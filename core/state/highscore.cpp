/*
 * Holds the storage constructor, which gives the folder its trailing slash once.
 */
#include "core/state/highscore.h"

#include <utility>

namespace highscore {

HighScoreStorage::HighScoreStorage(std::string folder) : folder_(std::move(folder)) {
    if (!folder_.empty() && folder_.back() != '/') folder_ += '/';
}

}  // namespace highscore
