#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace vantrel::test {

// Sets (or unsets) an environment variable for the life of the object; its
// old value, or its absence, comes back afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name) { ::setenv(name, value.c_str(), 1); }
    ScopedEnv(const char* name, std::nullopt_t) : ScopedEnv(name) { ::unsetenv(name); }
    ~ScopedEnv() {
        if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
        else ::unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    explicit ScopedEnv(const char* name) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
    }

    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace vantrel::test
